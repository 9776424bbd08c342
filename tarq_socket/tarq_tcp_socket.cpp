#include "tarq_tcp_socket.h"

#include "tarq_notify.h"
#include "tarq_ssl.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>

static void report(const char* message, int bits)
{
    library_code_notify(message, bits, module_sockets);
}

tarq_tcp_socket::~tarq_tcp_socket()
{
    if (socket.fd != -1) {
        report("Error in ~tarq_tcp_socket(), socket not closed.", notify_error);
        socket.close();
    }
    if (ssl)
        SSL_free(ssl);
    tarq_string_free(&ssl_host_name);
}

// Every read off the descriptor passes here: the plain stream's from
// nonblocking_read, and with TLS every record OpenSSL reads (in a handshake,
// a read or a write alike) through the BIO below.  Past wire_read_limit one
// byte is read only to tell the peer's close from bytes it had no business
// sending.
int tarq_tcp_socket::read_wire(char* buffer, int size)
{
    if (wire_read_limit >= 0) {
        int64_t left = wire_read_limit - wire_bytes_read;
        if (left <= 0) {
            char probe;
            int result = socket.read(&probe, 1);
            if (result <= 0)
                return result;
            wire_limit_reached = 1;
            return socket_error_too_big;
        }
        if (left < size)
            size = static_cast<int>(left);
    }
    int result = socket.read(buffer, size);
    if (result > 0)
        wire_bytes_read += result;
    return result;
}

// OpenSSL reads and writes the records through this BIO rather than its own
// socket BIO, so that they pass read_wire like the plain stream: counting
// the decrypted bytes instead would let a peer that pads every record to
// 16 KiB move 16 KiB for each byte counted.  A transfer that must wait sets
// the retry flag, as the socket BIO does; the descriptor is the socket's to
// close.
struct tarq_tcp_socket::wire_bio {
    static BIO_METHOD* method();
    static int read(BIO* bio, char* buffer, int size);
    static int write(BIO* bio, const char* bytes, int count);
    static long ctrl(BIO* bio, int command, long number, void* pointer);
};

BIO_METHOD* tarq_tcp_socket::wire_bio::method()
{
    // Made on first use (a static's initialisation is thread-safe) and kept
    // for the life of the process.
    static BIO_METHOD* made = [] {
        BIO_METHOD* result = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarq_tcp_socket");
        if (result
            && (!BIO_meth_set_read(result, read) || !BIO_meth_set_write(result, write)
                || !BIO_meth_set_ctrl(result, ctrl))) {
            BIO_meth_free(result);
            result = nullptr;
        }
        return result;
    }();
    return made;
}

int tarq_tcp_socket::wire_bio::read(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    int result = static_cast<tarq_tcp_socket*>(BIO_get_data(bio))->read_wire(buffer, size);
    if (result > 0)
        return result;
    if (result == 0) {
        // OpenSSL asks (BIO_CTRL_EOF) whether the peer's close cut a record
        // short.
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
        return 0;
    }
    if (tarq_network_socket::is_generic_retry_error_code(result))
        BIO_set_retry_read(bio);
    return -1;
}

int tarq_tcp_socket::wire_bio::write(BIO* bio, const char* bytes, int count)
{
    BIO_clear_retry_flags(bio);
    int result = static_cast<tarq_tcp_socket*>(BIO_get_data(bio))->socket.write(bytes, count);
    if (result >= 0)
        return result;
    if (tarq_network_socket::is_generic_retry_error_code(result))
        BIO_set_retry_write(bio);
    return -1;
}

long tarq_tcp_socket::wire_bio::ctrl(BIO* bio, int command, long, void*)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1; // nothing is held back: every write goes to the descriptor
    case BIO_CTRL_EOF:
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    default:
        return 0;
    }
}

// 1 when the TLS object reads and writes through a wire BIO of this socket.
int tarq_tcp_socket::bind_ssl_to_socket()
{
    BIO_METHOD* method = wire_bio::method();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!bio)
        return 0;
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl, bio, bio); // takes the one reference for both directions
    return 1;
}

int tarq_tcp_socket::fail_closed(int* field, int code)
{
    *field = code;
    state = tcp_state_unconnected;
    socket.close();
    return -1;
}

void tarq_tcp_socket::disconnect_close()
{
    state = tcp_state_unconnected;
    socket.close();
}

void tarq_tcp_socket::notify_ssl_error(int code)
{
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    char line[300];
    snprintf(line, sizeof(line), "%s - err code %d.", text, code);
    report(line, notify_info);
}

int tarq_tcp_socket::enable_ssl()
{
    if (state != tcp_state_unconnected) {
        report("Error in tarq_tcp_socket::enable_ssl(), socket not in unconnected state.", notify_error);
        return 0;
    }
    ssl_enabled = 1;
    return 1;
}

int tarq_tcp_socket::disable_ssl()
{
    if (state != tcp_state_unconnected) {
        report("Error in tarq_tcp_socket::disable_ssl(), socket not in unconnected state.", notify_error);
        return 0;
    }
    ssl_enabled = 0;
    if (ssl) {
        SSL_free(ssl);
        ssl = nullptr;
    }
    return 1;
}

void tarq_tcp_socket::set_ssl_host_name(const char* name)
{
    tarq_string_free(&ssl_host_name);
    ssl_host_name = tarq_string_dup(name);
}

int tarq_tcp_socket::start_nonblocking_connect(sockaddr_in* address, int port)
{
    if (state & (tcp_state_connecting | tcp_state_ssl_connecting)) {
        error = socket_error_in_progress;
        return -1;
    }
    if (state & tcp_state_connected) {
        error = socket_error_already_connected;
        return -1;
    }
    if (socket.fd != -1) {
        report("Error in tarq_tcp_socket::start_nonblocking_connect(), socket not closed.", notify_error);
        socket.close();
    }
    if (!socket.open(AF_INET, SOCK_STREAM, 0)) {
        report("Error in tarq_tcp_socket::start_nonblocking_connect(), unable to create new socket?",
               notify_alloc_fail);
        error = socket_error_no_descriptors;
        return -1;
    }
    state = tcp_state_connecting;
    wire_bytes_read = 0;
    wire_read_limit = -1;
    wire_limit_reached = 0;
    peer = *address;
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    socket.set_nonblocking();
    int result = socket.connect(reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    if (result == 0 || result == socket_error_already_connected) {
        error = 0;
        return ssl_try_connect(0);
    }
    error = result;
    if (tarq_network_socket::is_generic_retry_error_code(result) || result == socket_error_already_done)
        return 0;
    state = tcp_state_unconnected;
    socket.close();
    return result;
}

// The descriptor is ready after a pending connect: the socket's own error
// tells whether the connect succeeded (a refused connect is writable too).
// A ready descriptor that is not writable fails a blocking connect; a
// non-blocking one tries again later.  The TLS handshake, if any, takes its
// first step without waiting.
int tarq_tcp_socket::finish_tcp_connect(int found, int blocking)
{
    if (found & socket_wait_exception)
        return fail_closed(&error, socket_error_connection_reset);
    if (!(found & socket_wait_ready))
        return blocking ? fail_closed(&error, socket_error_connection_reset) : 0;
    int pending = socket.get_pending_error();
    if (pending != 0)
        return fail_closed(&error, pending);
    return ssl_try_connect(0);
}

int tarq_tcp_socket::blocking_connect(sockaddr_in* address, int port, int timeout_ms)
{
    // One time-out for the whole connect: the handshake gets what the TCP
    // connect left of it.
    long deadline = tarq_network_socket::deadline_after(timeout_ms);
    int result = start_nonblocking_connect(address, port);
    if (result < 0)
        return -1;
    if (result == 0 && state == tcp_state_connecting) {
        int found = socket.wait(1, timeout_ms);
        if (found < 0)
            return fail_closed(&error, found);
        if (found == 0)
            return fail_closed(&error, socket_error_timeout);
        result = finish_tcp_connect(found, 1);
    }
    if (result == 0 && state == tcp_state_ssl_connecting)
        return blocking_handshake(deadline, timeout_ms);
    return result;
}

int tarq_tcp_socket::retry_nonblocking_connect()
{
    if (state & tcp_state_connected) {
        error = socket_error_already_connected;
        return -1;
    }
    if (state & tcp_state_ssl_connecting)
        return ssl_retry_connect();
    if (state & tcp_state_unconnected) {
        error = socket_error_not_connected;
        return -1;
    }
    int found = socket.wait(1, 0);
    if (found < 0)
        return tarq_network_socket::is_generic_retry_error_code(found) ? 0 : fail_closed(&error, found);
    if (found == 0)
        return 0;
    return finish_tcp_connect(found, 0);
}

int tarq_tcp_socket::get_connection_status()
{
    if (state == tcp_state_connecting)
        retry_nonblocking_connect();
    return state;
}

// The certificate must name the host the caller meant; an address given as
// text is checked as an IP address, and SNI carries only real host names.
int tarq_tcp_socket::set_peer_name()
{
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (!ssl_host_name || !ssl_host_name[0])
        return X509_VERIFY_PARAM_set1_ip(param, reinterpret_cast<const unsigned char*>(&peer.sin_addr), 4) == 1;
    in_addr literal;
    if (inet_pton(AF_INET, ssl_host_name, &literal) == 1)
        return X509_VERIFY_PARAM_set1_ip_asc(param, ssl_host_name) == 1;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(ssl, ssl_host_name) == 1 && SSL_set_tlsext_host_name(ssl, ssl_host_name) == 1;
}

int tarq_tcp_socket::ssl_try_connect(int blocking)
{
    if (!ssl_enabled) {
        state = tcp_state_connected;
        return 1;
    }
    if (state != tcp_state_connecting) {
        report("Error in tarq_tcp_socket::ssl_try_connect(), socket not in connecting state.", notify_error);
        return fail_closed(&error, socket_error_connection_reset);
    }
    if (ssl)
        SSL_free(ssl);
    ERR_clear_error();
    ssl = SSL_new(global_ssl_context);
    if (!ssl) {
        report("Unable to allocate SSL struct in tarq_tcp_socket::ssl_try_connect(), did you run tarq_ssl_startup()?",
               notify_error);
        notify_ssl_error(0);
        return 0;
    }
    if (SSL_set_cipher_list(ssl, global_ssl_cipher_parms) != 1) {
        report("Error in tarq_tcp_socket::ssl_try_connect(), unable to set cipher list?", notify_error);
        return fail_closed(&error, socket_error_connection_reset);
    }
    if (!set_peer_name()) {
        report("Error in tarq_tcp_socket::ssl_try_connect(), unable to set peer name?", notify_error);
        return fail_closed(&error, socket_error_connection_reset);
    }
    if (!bind_ssl_to_socket()) {
        report("Error in tarq_tcp_socket::ssl_try_connect(), set_fd failed?", notify_error);
        return fail_closed(&error, socket_error_connection_reset);
    }
    state = tcp_state_ssl_connecting;
    return blocking ? blocking_handshake(socket_no_deadline, -1) : ssl_retry_connect();
}

// The handshake runs on the non-blocking descriptor, waiting for what
// OpenSSL asks for: a blocking SSL_connect fails on a signal (EINTR) and
// waits for ever on a peer that never answers, while the wait goes on after
// a signal and ends at the deadline.  The deadline is checked before every
// wait, so a peer that keeps the handshake going cannot stretch it either.
int tarq_tcp_socket::blocking_handshake(long deadline, int timeout_ms)
{
    for (;;) {
        int result = ssl_retry_connect();
        if (result != 0)
            return result;
        int left = tarq_network_socket::time_left_ms(deadline);
        int found = left == 0 ? 0 : socket.wait(SSL_want_write(ssl), left);
        if (found < 0)
            return fail_closed(&error, found);
        if (found == 0) {
            char line[128];
            snprintf(line, sizeof(line),
                     "Warning in tarq_tcp_socket::blocking_connect(), SSL handshake not finished within %d ms.",
                     timeout_ms);
            report(line, notify_protocol_warning);
            return fail_closed(&error, socket_error_timeout);
        }
        if (found & socket_wait_exception)
            return fail_closed(&error, socket_error_connection_reset);
    }
}

int tarq_tcp_socket::ssl_retry_connect()
{
    if (!ssl) {
        report("Error in tarq_tcp_socket::ssl_retry_connect(), NULL ssl context?", notify_error);
        error = socket_error_connection_reset;
        return -1;
    }
    // SSL_get_error reads this thread's queue: it must hold nothing older.
    ERR_clear_error();
    int result = SSL_connect(ssl);
    if (result > 0) {
        state = tcp_state_connected;
        return 1;
    }
    // A failed handshake leaves the descriptor open in ssl connecting: the
    // caller closes it.
    if (result == 0) {
        report("Warning in tarq_tcp_socket::ssl_retry_connect(), SSL connect failed due to protocol issue.",
               notify_protocol_warning);
        error = socket_error_connection_reset;
        return -1;
    }
    int code = SSL_get_error(ssl, result);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
        return 0;
    if (code == SSL_ERROR_ZERO_RETURN) {
        report("Controlled ssl close in tarq_tcp_socket::ssl_retry_connect(), bailing.", notify_protocol_warning);
    } else {
        report("SSL connect failed in tarq_tcp_socket::ssl_retry_connect().", notify_protocol_warning);
        notify_ssl_error(code);
    }
    error = socket_error_connection_reset;
    return -1;
}

// After an SSL_read or SSL_write that moved nothing: 0 when it may be tried
// again; otherwise the connection is closed, *field holds 0 for the peer's
// close_notify, socket_error_too_big past the read limit or -21, and the
// result is -1.
int tarq_tcp_socket::ssl_transfer_failed(int result, int* field, const char* clean_close, const char* unexpected,
                                         int with_error_line)
{
    int code = SSL_get_error(ssl, result);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
        return 0;
    if (wire_limit_reached)
        return fail_closed(field, socket_error_too_big);
    if (code == SSL_ERROR_ZERO_RETURN) {
        if (clean_close)
            report(clean_close, notify_info);
        return fail_closed(field, 0);
    }
    report(unexpected, notify_info);
    if (with_error_line)
        notify_ssl_error(code);
    return fail_closed(field, socket_error_connection_reset);
}

int tarq_tcp_socket::nonblocking_read(char* buffer, int size)
{
    if (!(state & tcp_state_connected)) {
        read_error = socket_error_not_connected;
        return -1;
    }
    if (!buffer || size < 1)
        return 0;
    if (ssl) {
        ERR_clear_error();
        int result = SSL_read(ssl, buffer, size);
        if (result > 0)
            return result;
        // Only close_notify ends a TLS stream in order.  A peer that just
        // drops the connection may have cut the data short, so that is an
        // error (OpenSSL 3 reports it as such; it stays on).
        return ssl_transfer_failed(result, &read_error, nullptr,
                                   "Unexpected ssl close in tarq_tcp_socket::nonblocking_read().", 1);
    }
    int result = read_wire(buffer, size);
    if (result > 0)
        return result;
    if (result == 0)
        return fail_closed(&read_error, 0);
    read_error = result;
    if (tarq_network_socket::is_generic_retry_error_code(result))
        return 0;
    return fail_closed(&read_error, result);
}

// The wait of the blocking transfers: 1 when the transfer may go ahead, 0
// when nothing came within the time-out, -1 after a failure (its code in
// *field, the connection closed).
int tarq_tcp_socket::wait_for_transfer(int for_write, int timeout_ms, int* field)
{
    int found = socket.wait(for_write, timeout_ms);
    if (found < 0)
        return tarq_network_socket::is_generic_retry_error_code(found) ? 0 : fail_closed(field, found);
    if (found == 0)
        return 0;
    if (found & socket_wait_exception)
        return fail_closed(field, socket_error_connection_reset);
    return (found & socket_wait_ready) ? 1 : 0;
}

int tarq_tcp_socket::blocking_read(char* buffer, int size, int timeout_ms)
{
    if (!(state & tcp_state_connected)) {
        read_error = socket_error_not_connected;
        return -1;
    }
    if (!buffer || size < 1)
        return 0;
    // TLS may hold decrypted bytes that the descriptor does not show.
    if (ssl) {
        int result = nonblocking_read(buffer, size);
        if (result != 0)
            return result;
    }
    int ready = wait_for_transfer(0, timeout_ms, &read_error);
    return ready == 1 ? nonblocking_read(buffer, size) : ready;
}

int tarq_tcp_socket::nonblocking_write(const char* bytes, int count)
{
    if (!(state & tcp_state_connected)) {
        error = socket_error_not_connected;
        return -1;
    }
    if (!bytes || count < 1)
        return 0;
    if (ssl) {
        ERR_clear_error();
        int result = SSL_write(ssl, bytes, count);
        if (result > 0)
            return result;
        return ssl_transfer_failed(result, &error, "Clean SSL shutdown in tarq_tcp_socket::nonblocking_write().",
                                   "Unexpected ssl close in tarq_tcp_socket::nonblocking_write().", 0);
    }
    int result = socket.write(bytes, count);
    if (result >= 0)
        return result;
    error = result;
    if (tarq_network_socket::is_generic_retry_error_code(result))
        return 0;
    return fail_closed(&error, result);
}

int tarq_tcp_socket::blocking_write(const char* bytes, int count, int timeout_ms)
{
    if (!(state & tcp_state_connected)) {
        error = socket_error_not_connected;
        return -1;
    }
    if (!bytes || count < 1)
        return 0;
    int ready = wait_for_transfer(1, timeout_ms, &error);
    return ready == 1 ? nonblocking_write(bytes, count) : ready;
}
