#ifndef HTTP_RX_DRIVER_H
#define HTTP_RX_DRIVER_H

// The one driver of the HTTP engine's receive side.  The unit tests
// (http_recorder.h), the fuzz targets (fuzz/http_rx_fuzz.h), the
// differential test's driver and the benchmark only format what it gives.
// It owns:
//   - the set-up: the callbacks, and for a client the request, sent and
//     drained before anything is received;
//   - the feeding: in one block, a byte at a time, or in two pieces split
//     before any byte; every piece is fed, also after a failure, so that a
//     framing error that does not end reading shows as more than the run in
//     one block delivered; bytes a server leaves for later (a request that
//     waits for the answer to the one before) are kept and handed in again
//     first, as a transport does;
//   - a server's answers: each request answered with a 200 once it is
//     complete, empty or framed as the set-up chooses, or by the test at its
//     own time; what the engine queued is sent through drain();
//   - the checks of what the engine promises, each a violation when broken.
// A server's answers are read back from the bytes it queued, as a client
// reads them: once an answer that ends the connection (one that says close,
// one whose body only the close ends) has been queued and the request it
// answers is complete, nothing more may be read.  Fed a byte at a time, it
// knows where every callback came, so it also checks, from the bytes of
// each head (and a server's set-up) and not from what the engine made of
// them, that nothing is read after a message that ends the connection, and
// that no more than a head's worth of bytes pass between two callbacks.

#include "tarq_http_data_processor.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

// Drains the engine's transmit queue through its pump; the last call finds
// the queue empty and runs the close step, when one is due.
inline std::string drain_tx(tarq_http_data_processor_oline& engine)
{
    std::string sent;
    unsigned char block[4096];
    int n;
    while ((n = engine.get_tx_data_block(block, sizeof block)) > 0)
        sent.append(reinterpret_cast<const char*>(block), n);
    return sent;
}

struct http_rx_options {
    bool server = false;
    const char* request_method = "GET"; // client: the request sent first, GET or HEAD
    bool close_requested = false;       // client: the request said Connection: close
    bool close_at_end = false;          // the transport reports the close after the input
    bool http_1_0_mode = false;
    // Server: each request is answered with a 200 as soon as it is
    // complete, inside the callback; without, only respond() answers.
    bool answer = false;
    // How: empty, or with the body "ok" framed by its length, in chunks
    // (when the request's version allows them), or by the close.
    enum answer_framing_t { answer_empty, answer_by_length, answer_in_chunks, answer_by_close };
    answer_framing_t answer_framing = answer_empty;
    // The first callback of this kind ("message", "data", "complete") fails:
    // by returning 0, or, with refuse_by_flag, by setting `failed` itself.
    const char* refuse = nullptr;
    bool refuse_by_flag = false;
    // Keep the body bytes and the bytes fed; without, the body is only
    // counted (and copied into a scratch block, as a consumer would), for
    // the benchmark.
    bool record = true;
};

enum http_feed_mode { feed_whole_block, feed_byte_by_byte };

// What the engine said of a message when its head was complete.
struct http_rx_head {
    int status;      // 0 for a request
    int version;     // http_version_number
    int64_t content_length;
    bool chunked;
    bool body;       // in_content_body
    bool interim;    // received_interim_response()
    std::string start_line, reason, method, path, query, host, content_type;
    std::string queued; // what the engine had queued to send by then
};

struct http_rx_message {
    http_rx_head head;
    std::string body;
    bool complete = false;
};

struct http_rx_event {
    enum kind_t { head, data, complete, close, result, sent } kind;
    int message;      // head, data, complete: the message's index
    bool interim;     // complete: received_interim_response() said so
    int value;        // result
    std::string text; // data: its bytes, adjacent pieces joined; sent: the bytes
};

class http_rx_driver {
public:
    typedef tarq_http_data_processor<http_rx_driver> engine_type;

    explicit http_rx_driver(const http_rx_options& options = http_rx_options()) : options_(options)
    {
        engine.set_callback_context(this);
        engine.set_connection_close_fn<&http_rx_driver::on_close>();
        engine.set_message_received_fn<&http_rx_driver::on_message>();
        engine.set_content_body_received_fn<&http_rx_driver::on_complete>();
        engine.set_content_data_received_fn<&http_rx_driver::on_data>();
        engine.set_content_body_get_tx_data_fn<&http_rx_driver::on_tx>();
        engine.http_1_0_mode = options.http_1_0_mode;
        engine.chunked_tx_enabled = options.answer_framing == http_rx_options::answer_in_chunks;
        if (!options.server) {
            engine.close_requested = options.close_requested;
            if (strcmp(options.request_method, "HEAD") == 0)
                engine.start_http_HEAD("example.org", "/");
            else
                engine.start_http_GET("example.org", "/");
            request_ = drain_tx(engine);
        }
    }
    http_rx_driver(const http_rx_driver&) = delete;
    http_rx_driver& operator=(const http_rx_driver&) = delete;

    // Feeds the bytes: the first `split` of them as one block when split
    // is above 0, the rest in pieces of `step` (0: in one block).  Every
    // piece is fed, also after a failure; while bytes wait for an answer, a
    // piece joins them.  The first result other than 1, else 1.
    int feed(const unsigned char* bytes, size_t size, size_t step, size_t split = 0)
    {
        int result = 1;
        for (size_t at = 0; at < size;) {
            size_t rest = size - at;
            size_t count = at == 0 && split > 0 && split < size ? split : (step && rest > step ? step : rest);
            int fed;
            if (waiting_.empty()) {
                fed = hand_in(bytes + at, count);
            } else {
                waiting_.append(reinterpret_cast<const char*>(bytes + at), count);
                fed = resume();
            }
            if (result == 1)
                result = fed;
            at += count;
        }
        return result;
    }

    // Server: starts the answer to the request at hand, a 200 of `length`
    // bytes (-1: until the body ends), whose body comes from `body` and
    // then from more_body().  The engine's result.
    int respond(int length, const std::string& body = "", bool ends = true)
    {
        tx_body_ = body;
        tx_ends_ = ends;
        answer_left_ = length;
        // The answer to HEAD has no body, whatever its length.
        answer_open_ = length != 0 && !(requests_ > 0 && messages.back().head.method == "HEAD");
        ++answered_;
        int result = engine.send_response(200, http_content_text_plain, length, "OK");
        see_queued();
        return result;
    }

    // More of the answer's body; `ends`: then the body ends.
    void more_body(const std::string& body, bool ends)
    {
        tx_body_ += body;
        tx_ends_ = ends;
    }

    // Sends what the engine queued (which may run the close step), and
    // reads it back.  Every byte the engine sends goes through here, so
    // that a server's answers are all seen.
    std::string drain()
    {
        std::string sent = drain_tx(engine);
        drained_ += sent.size();
        if (sent_.size() < drained_)
            sent_.append(sent, sent.size() - (drained_ - sent_.size()), std::string::npos);
        read_answers();
        return sent;
    }

    // As a transport does once it can send: what the engine queued is sent,
    // the bytes that waited for the answer are handed in again, and what
    // they brought is sent too.  What was sent.
    std::string pump()
    {
        std::string sent = drain();
        if (!waiting_.empty()) {
            resume();
            sent += drain();
        }
        return sent;
    }

    // A run as a transport makes one: the input fed, the close reported
    // when the set-up says so, then what the engine queued drained (which
    // may run the close step).  The events get the result and what was
    // sent, before the close that draining brings.
    void run(const std::string& input, http_feed_mode mode, size_t split = 0)
    {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(input.data());
        int result = feed(bytes, input.size(), mode == feed_byte_by_byte ? 1 : 0, split);
        if (options_.close_at_end)
            engine.indicate_connection_closed();
        events.push_back({http_rx_event::result, -1, false, result, ""});
        size_t at = events.size();
        std::string queued = drain();
        if (!queued.empty())
            events.insert(events.begin() + at, {http_rx_event::sent, -1, false, 0, queued});
    }

    // The events as lines of text: "response ..." or "request ..." for each
    // head, "data:<bytes>", "complete" (or "complete interim"), "close",
    // "result=<r>", "sent:<bytes>".
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const http_rx_event& e : events) {
            switch (e.kind) {
            case http_rx_event::head:
                out.push_back(head_line(messages[e.message].head));
                break;
            case http_rx_event::data:
                out.push_back("data:" + e.text);
                break;
            case http_rx_event::complete:
                out.push_back(e.interim ? "complete interim" : "complete");
                break;
            case http_rx_event::close:
                out.push_back("close");
                break;
            case http_rx_event::result:
                out.push_back("result=" + std::to_string(e.value));
                break;
            case http_rx_event::sent:
                out.push_back("sent:" + e.text);
                break;
            }
        }
        return out;
    }

    engine_type engine;
    std::vector<http_rx_message> messages;
    std::vector<http_rx_event> events;
    // Each broken promise once, by name: "piece" (a body piece of no bytes,
    // or beyond its chunk or length), "no-head" (body or completion before
    // any head), "interim-body", "cookies" (records past their cap),
    // "after-end" (bytes after a message that ends the connection, or
    // after a server's answer that does, read as anything: a head, a body
    // piece, a completion, a refusal, a failure, or kept for later),
    // "answer-order" (a server read a request before it had answered the
    // one before, RFC 9112 section 9.3.2), "unseen-tx" (a misuse of the
    // driver: bytes were taken from the engine's queue around drain()),
    // "head-span" (more than a head's worth of bytes between callbacks),
    // "head-not-found" (a start line reported that is not in the bytes).
    std::vector<std::string> violations;
    long long data_calls = 0;
    long long body_bytes = 0;

private:
    static std::string head_line(const http_rx_head& h)
    {
        std::string line;
        if (h.status > 0) {
            line = "response " + std::to_string(h.status) + " " + h.reason;
        } else {
            line = "request " + h.method + " path=" + h.path;
            if (!h.query.empty())
                line += " query=" + h.query;
            if (!h.host.empty())
                line += " host=" + h.host;
        }
        line += " v" + std::to_string(h.version);
        if (h.content_length >= 0)
            line += " len=" + std::to_string(h.content_length);
        if (h.chunked)
            line += " chunked";
        if (!h.content_type.empty())
            line += " type=" + h.content_type;
        line += h.body ? " body" : " no-body";
        if (!h.queued.empty())
            line += " queued:" + h.queued;
        return line;
    }

    void violate(const char* name)
    {
        for (const std::string& v : violations)
            if (v == name)
                return;
        violations.push_back(name);
    }

    // Where the byte at hand lies in the stream when it is known: only when
    // every piece so far was one byte.
    bool exact() const { return exact_ && options_.record && !stream_.empty(); }

    // No more than a head's worth of bytes pass between two callbacks that
    // are not body: a line end seen only at the next byte and a message end
    // before it may each add one byte to what the engine counts.  `next` is
    // where the count starts again.
    void check_span(size_t next)
    {
        if (!exact())
            return;
        if (stream_.size() - since_ > static_cast<size_t>(http_max_head_bytes) + 2)
            violate("head-span");
        since_ = next;
    }

    // The bytes of a head, from its start line to its empty line, read on
    // their own: whether the connection ends after its message.  RFC 9112
    // section 9.3: below HTTP/1.1 it does not persist (this engine never
    // asks for a keep-alive); a Connection field naming close; both a length
    // and codings (section 6.3); a 101, after which no HTTP/1.1 follows; for
    // a final response, a request that asked for the close; for a request,
    // a server in HTTP/1.0 mode, whose every answer says close (section
    // 9.6).  An interim response ends nothing.
    bool ends_connection(const std::string& head, const std::string& start_line) const
    {
        std::vector<std::string> lines;
        size_t from = 0;
        for (size_t lf; (lf = head.find('\n', from)) != std::string::npos; from = lf + 1) {
            std::string line = head.substr(from, lf - from);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        // The start line is the last line equal to it: what stands before
        // it (blank lines, the trailer of the message before) is no field
        // of this head.  A start line is never a field line, so none of the
        // trailer's lines can be taken for it.
        size_t start = lines.size();
        while (start > 0 && lines[start - 1] != start_line)
            --start;
        if (start == 0)
            return false;
        // Folded lines continue the field before them.
        std::vector<std::string> fields;
        for (size_t i = start; i < lines.size(); ++i) {
            if (!fields.empty() && !lines[i].empty() && (lines[i][0] == ' ' || lines[i][0] == '\t'))
                fields.back() += " " + lines[i];
            else if (!lines[i].empty())
                fields.push_back(lines[i]);
        }
        if (start_line.size() < 12)
            return false; // no start line the engine takes is shorter
        bool response = start_line.compare(0, 5, "HTTP/") == 0;
        const char* version = start_line.c_str() + (response ? 0 : start_line.size() - 8);
        int status = response ? atoi(start_line.c_str() + 9) : 0;
        if (status == 101 || (!response && options_.http_1_0_mode))
            return true;
        if (http_status_is_interim(status))
            return false;
        if (version[5] == '0' || (version[5] == '1' && version[7] == '0'))
            return true;
        bool close = response && request_.find("\r\nConnection: close\r\n") != std::string::npos;
        bool length = false;
        bool codings = false;
        for (const std::string& field : fields) {
            size_t colon = field.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = field.substr(0, colon);
            std::string value = field.substr(colon + 1);
            length = length || strcasecmp(name.c_str(), "Content-Length") == 0;
            codings = codings || strcasecmp(name.c_str(), "Transfer-Encoding") == 0;
            close = close || (strcasecmp(name.c_str(), "Connection") == 0 && names_close(value));
        }
        return close || (length && codings);
    }

    // A Connection value that names close among its words.
    static bool names_close(const std::string& value)
    {
        for (size_t at = 0; at < value.size();) {
            size_t end = value.find_first_of(" \t,;", at);
            if (end == std::string::npos)
                end = value.size();
            if (strcasecmp(value.substr(at, end - at).c_str(), "close") == 0)
                return true;
            at = end + 1;
        }
        return false;
    }

    // Server: takes in what the engine has queued since the last look, as
    // far as it is not yet seen (it stays queued until drain() sends it).
    void see_queued()
    {
        if (!options_.server)
            return;
        size_t seen = sent_.size() - drained_; // the queued bytes already in sent_
        size_t at = 0;                         // where the buffer at hand begins in the queue
        const tarq_socket_data_queue& queue = engine.tx_queue;
        for (const private_socket_queue_buffer* b = queue.first_buffer; b; b = b->next) {
            int from = b == queue.first_buffer ? b->read_pos : 0;
            size_t n = static_cast<size_t>(b->write_pos - from);
            if (at + n > seen) {
                size_t skip = seen > at ? seen - at : 0;
                sent_.append(reinterpret_cast<const char*>(b->bytes) + from + skip, n - skip);
            }
            at += n;
        }
        if (seen > at)
            violate("unseen-tx");
        read_answers();
    }

    // Server: reads the answers in what was sent as a client reads them,
    // up to one that ends the connection: a final response that says
    // close, or one whose body only the close ends (RFC 9112 section 6.3:
    // no length and no chunks, and a status and a request that allow a
    // body).  Heads are the engine's own, so each ends in an empty line.
    void read_answers()
    {
        if (!options_.server)
            return;
        while (!answers_end_) {
            if (sent_framing_ == sent_in_head) {
                size_t end = sent_.find("\r\n\r\n", sent_at_);
                if (end == std::string::npos)
                    return;
                std::string head = sent_.substr(sent_at_, end + 2 - sent_at_);
                sent_at_ = end + 4;
                int status = head.size() > 12 ? atoi(head.c_str() + 9) : 0;
                if (http_status_is_interim(status))
                    continue;
                // Answers go in the order of the requests.
                size_t request = answers_++;
                bool to_head = request < messages.size() && messages[request].head.method == "HEAD";
                bool chunked = false;
                sent_left_ = -1;
                for (size_t from = head.find("\r\n") + 2, lf; (lf = head.find("\r\n", from)) != std::string::npos;
                     from = lf + 2) {
                    std::string line = head.substr(from, lf - from);
                    size_t colon = line.find(':');
                    std::string name = line.substr(0, colon);
                    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
                    if (strcasecmp(name.c_str(), "Connection") == 0 && names_close(value))
                        answers_end_ = true;
                    else if (strcasecmp(name.c_str(), "Content-Length") == 0)
                        sent_left_ = atoll(value.c_str());
                    else if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0)
                        chunked = true;
                }
                if (http_status_has_no_content(status) || to_head)
                    continue;
                if (chunked)
                    sent_framing_ = sent_in_chunks;
                else if (sent_left_ >= 0)
                    sent_framing_ = sent_by_length;
                else
                    answers_end_ = true;
            } else if (sent_framing_ == sent_by_length) {
                size_t take = std::min(static_cast<size_t>(sent_left_), sent_.size() - sent_at_);
                sent_at_ += take;
                sent_left_ -= static_cast<long long>(take);
                if (sent_left_ > 0)
                    return;
                sent_framing_ = sent_in_head;
            } else {
                // A chunk: its size line, its data and CRLF; the last one,
                // "0", and the empty line after it (the engine sends no
                // trailer).
                size_t line_end = sent_.find("\r\n", sent_at_);
                if (line_end == std::string::npos)
                    return;
                size_t size = strtoul(sent_.c_str() + sent_at_, nullptr, 16);
                size_t end = line_end + 2 + size + 2;
                if (sent_.size() < end)
                    return;
                sent_at_ = end;
                if (size == 0)
                    sent_framing_ = sent_in_head;
            }
        }
    }

    // Server: an answer that ends the connection has been queued, and the
    // request it answers is complete: nothing more may be read.
    bool answered_the_end() const
    {
        return answers_end_ && (messages.empty() || messages.back().complete);
    }

    static int on_message(engine_type* engine, http_rx_driver* self)
    {
        self->check_span(self->stream_.size() - 1);
        self->see_queued();
        if (self->ended_ || self->answers_end_)
            self->violate("after-end");
        if (engine->status_code <= 0) {
            if (self->requests_ > self->answered_ || self->answer_open_)
                self->violate("answer-order");
            ++self->requests_;
        }
        int cookies = 0;
        for (const tarq_http_cookie* c = engine->received_cookies; c; c = c->next)
            ++cookies;
        if (cookies > http_max_received_cookies)
            self->violate("cookies");
        http_rx_message m;
        http_rx_head& h = m.head;
        h.status = engine->status_code;
        h.version = engine->http_version_number;
        h.content_length = engine->content_length;
        h.chunked = engine->chunked_rx;
        h.body = engine->in_content_body;
        h.interim = engine->received_interim_response();
        h.start_line.assign(engine->start_line.data, engine->start_line.length);
        h.reason = engine->reason_phrase;
        h.method = engine->method;
        h.path = engine->path;
        h.query = engine->query;
        h.host = engine->host;
        h.content_type = engine->content_type;
        Buffer queued;
        if (!engine->tx_queue.is_empty() && engine->tx_queue.copy_text_without_remove(queued))
            h.queued = queued.data;
        self->ends_ = false;
        if (self->exact()) {
            if (self->stream_.find(h.start_line, self->head_from_) == std::string::npos)
                self->violate("head-not-found");
            self->ends_ = self->ends_connection(self->stream_.substr(self->head_from_), h.start_line);
            self->head_from_ = self->stream_.size();
        }
        self->messages.push_back(m);
        self->events.push_back({http_rx_event::head, static_cast<int>(self->messages.size()) - 1, false, 0, ""});
        return self->answer("message");
    }

    static int on_data(engine_type* engine, http_rx_driver* self, const unsigned char* bytes, int count)
    {
        self->check_span(self->stream_.size());
        if (self->ended_)
            self->violate("after-end");
        if (count < 1) {
            self->violate("piece");
            return 0;
        }
        if (engine->chunked_rx ? count > engine->chunk_bytes_remaining
                               : engine->content_length >= 0
                                     && count > engine->content_length - engine->content_bytes_received)
            self->violate("piece");
        if (self->messages.empty()) {
            self->violate("no-head");
            return 0;
        }
        if (self->messages.back().head.interim)
            self->violate("interim-body");
        ++self->data_calls;
        self->body_bytes += count;
        if (!self->options_.record) {
            // Through the C library's memcpy: left to itself the compiler
            // inlines this bounded copy as a string move, at half the speed.
            static void* (*volatile copy_out)(void*, const void*, size_t) = memcpy;
            for (int at = 0; at < count; at += static_cast<int>(sizeof self->scratch_))
                copy_out(self->scratch_, bytes + at,
                         count - at < static_cast<int>(sizeof self->scratch_) ? count - at : sizeof self->scratch_);
            return self->answer("data");
        }
        const char* text = reinterpret_cast<const char*>(bytes);
        int index = static_cast<int>(self->messages.size()) - 1;
        self->messages.back().body.append(text, count);
        if (!self->events.empty() && self->events.back().kind == http_rx_event::data
            && self->events.back().message == index)
            self->events.back().text.append(text, count);
        else
            self->events.push_back({http_rx_event::data, index, false, 0, std::string(text, count)});
        return self->answer("data");
    }

    static int on_complete(engine_type* engine, http_rx_driver* self)
    {
        self->check_span(self->stream_.size() - 1);
        if (self->messages.empty()) {
            self->violate("no-head");
            return 0;
        }
        if (self->ended_)
            self->violate("after-end");
        self->messages.back().complete = true;
        // A chunked message that ends the connection still has its trailer
        // to come, up to the empty line: the peer sends it, and a server
        // reads it (and may refuse it) as part of the message.
        self->trailer_open_ = !self->ended_ && self->ends_ && self->messages.back().head.chunked;
        self->trailer_line_ = 0;
        self->ended_ = self->ended_ || self->ends_;
        if (self->exact())
            self->head_from_ = self->stream_.size();
        self->events.push_back({http_rx_event::complete, static_cast<int>(self->messages.size()) - 1,
                                engine->received_interim_response() != 0, 0, ""});
        int result = self->answer("complete");
        if (result && !engine->failed && self->options_.answer && engine->status_code <= 0) {
            switch (self->options_.answer_framing) {
            case http_rx_options::answer_empty:
                self->respond(0);
                break;
            case http_rx_options::answer_by_length:
            case http_rx_options::answer_in_chunks:
                self->respond(2, "ok");
                break;
            case http_rx_options::answer_by_close:
                self->respond(-1, "ok");
                break;
            }
        }
        return result;
    }

    // The answer's body, from what respond() and more_body() gave.
    static int on_tx(engine_type*, http_rx_driver* self, unsigned char* buffer, int size)
    {
        if (self->tx_body_.empty()) {
            if (!self->tx_ends_)
                return 0;
            self->answer_open_ = false;
            return -1;
        }
        int n = self->tx_body_.size() < static_cast<size_t>(size) ? static_cast<int>(self->tx_body_.size()) : size;
        memcpy(buffer, self->tx_body_.data(), n);
        self->tx_body_.erase(0, n);
        if (self->answer_left_ > 0 && (self->answer_left_ -= n) == 0)
            self->answer_open_ = false;
        return n;
    }

    // Hands a piece to the engine, as a transport does: what the engine did
    // not take waits.  Once a message that ends the connection is complete,
    // every later byte must be taken and ignored (or wait, when the end
    // depends on an answer not yet given; never after an answer that ends
    // the connection, since what waits would be read later): any other
    // result means it was read.
    int hand_in(const unsigned char* bytes, size_t count)
    {
        if (count != 1)
            exact_ = false;
        see_queued();
        bool answered_end = answered_the_end() && !engine.failed;
        bool after_end = (ended_ && !trailer_open_ && !engine.failed) || answered_end;
        if (trailer_open_ && count == 1) {
            if (bytes[0] == '\n') {
                trailer_open_ = trailer_line_ > 0;
                trailer_line_ = 0;
            } else if (bytes[0] != '\r') {
                ++trailer_line_;
            }
        }
        if (options_.record)
            stream_.append(reinterpret_cast<const char*>(bytes), count);
        int fed = engine.process_rx_data_block(bytes, static_cast<int>(count));
        if (fed == http_rx_waits_for_answer) {
            if (answered_end)
                violate("after-end");
            size_t taken = static_cast<size_t>(engine.rx_taken);
            if (options_.record)
                stream_.resize(stream_.size() - (count - taken));
            waiting_.assign(reinterpret_cast<const char*>(bytes + taken), count - taken);
        } else if (after_end && fed != 1) {
            violate("after-end");
        }
        return fed;
    }

    // Hands in again the bytes that waited for an answer.
    int resume()
    {
        if (waiting_.empty())
            return 1;
        std::string bytes;
        bytes.swap(waiting_);
        return hand_in(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }

    static int on_close(engine_type*, http_rx_driver* self)
    {
        self->events.push_back({http_rx_event::close, -1, false, 0, ""});
        return 1;
    }

    int answer(const char* kind)
    {
        if (refused_ || !options_.refuse || strcmp(options_.refuse, kind) != 0)
            return 1;
        refused_ = true;
        if (!options_.refuse_by_flag)
            return 0;
        engine.failed = 1;
        return 1;
    }

    http_rx_options options_;
    std::string request_; // what a client sent before anything was received
    bool refused_ = false;
    std::string stream_;  // every byte fed, when recorded
    bool exact_ = true;   // every piece so far was one byte
    size_t since_ = 0;    // where the bytes since the last callback began
    size_t head_from_ = 0; // where the bytes after the last message's head or end begin
    bool ends_ = false;    // the message at hand ends the connection
    bool ended_ = false;   // and one such has completed
    bool trailer_open_ = false; // its trailer has not yet ended (fed a byte at a time)
    size_t trailer_line_ = 0;   // characters of the trailer line at hand
    std::string waiting_;  // bytes the engine left for after an answer
    // Server: every byte the engine queued as far as seen, drained or not,
    // and how far its answers have been read.
    std::string sent_;
    size_t drained_ = 0; // of sent_, the bytes drain() has sent
    enum { sent_in_head, sent_by_length, sent_in_chunks } sent_framing_ = sent_in_head;
    size_t sent_at_ = 0;       // where reading stands in sent_
    long long sent_left_ = -1; // body bytes still to come, when framed by length
    size_t answers_ = 0;       // final responses read
    bool answers_end_ = false; // and one of them ends the connection
    int requests_ = 0;     // requests read (server)
    int answered_ = 0;     // answers started (server)
    bool answer_open_ = false; // the last answer's body is not yet all handed out
    int answer_left_ = 0;      // its bytes still to hand out, when its length is known
    std::string tx_body_;      // its body bytes not yet handed out
    bool tx_ends_ = true;      // and the body ends after them
    unsigned char scratch_[8192];
};

#endif
