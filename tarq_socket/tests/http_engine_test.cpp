// The HTTP engine's data model: construction, reset, the content type table
// and the typed face of the template.

#include "http_recorder.h"

#include <gtest/gtest.h>

#include <string>

// A newly constructed engine has no version, no known length (content_length -1), no status, empty
// strings, no callbacks, no cookies and nothing queued.
TEST(HttpEngine, NewEngine)
{
    tarq_http_data_processor_oline engine;
    EXPECT_EQ(engine.http_version_number, http_version_other);
    EXPECT_EQ(engine.content_length, -1);
    EXPECT_EQ(engine.status_code, 0);
    // The four flags are checked as one sum: with none negative, a sum of 0 means each is 0.
    EXPECT_EQ(engine.failed + engine.discard_rx + engine.client_mode + engine.tx_body_remaining, 0);
    EXPECT_STREQ(engine.http_version, "");
    EXPECT_STREQ(engine.method, "");
    EXPECT_STREQ(engine.tx_method, "");
    EXPECT_EQ(engine.line_buffer.length, 0);
    EXPECT_EQ(engine.callback_context, nullptr);
    EXPECT_EQ(engine.message_received_fn, nullptr);
    EXPECT_EQ(engine.received_cookies, nullptr);
    EXPECT_TRUE(engine.tx_queue.is_empty());
}

// Indices 1, 2 and 10 to 14 have names, and every other index tested gives "binary/unknown".
// Extraction ignores case and stops at ';' or a tab, but a longer name such as "application/jsonx"
// gives 99, as does "binary/unknown" itself.
TEST(HttpEngine, ContentTypes)
{
    struct lookup_case {
        int index;
        const char* text;
    } lookups[] = {
        {1, "text/plain"}, {2, "text/html"}, {3, "binary/unknown"}, {9, "binary/unknown"},
        {10, "application/x-www-form-urlencoded"}, {11, "application/xml"}, {12, "application/rss+xml"},
        {13, "application/json"}, {14, "application/octet-stream"}, {0, "binary/unknown"}, {15, "binary/unknown"},
        {99, "binary/unknown"}, {-3, "binary/unknown"},
    };
    for (const lookup_case& c : lookups)
        EXPECT_STREQ(tarq_http_data_processor_oline::lookup_content_type_string(c.index), c.text) << c.index;

    struct extract_case {
        const char* text;
        int index;
    } extracts[] = {
        {"TEXT/Html; charset=utf-8", 2}, {"text/html;charset=utf-8", 2}, {"application/json", 13},
        {"application/jsonx", 99}, {"", 99}, {"application/rss+xml\tx", 12}, {"binary/unknown", 99},
    };
    for (const extract_case& c : extracts)
        EXPECT_EQ(tarq_http_data_processor_oline::try_extract_content_type_index(c.text), c.index) << c.text;
}

namespace {
int close_calls = 0;
// This has the shape of connection_close_fn and returns 1 on each call.
int on_close(tarq_http_data_processor_oline*, void*)
{
    ++close_calls;
    return 1;
}
} // namespace

// The context, close callback and cookie prefix survive reset, while cookies, the queue, the
// flags, the version and the credentials do not.
TEST(HttpEngine, ResetKeepsCallbacksAndPrefixButNotCredentials)
{
    tarq_http_data_processor_oline engine;
    int context = 0;
    engine.callback_context = &context;
    engine.connection_close_fn = &on_close;
    engine.set_cookie_prefix("app_");
    engine.set_basic_authenticaion_credentials("user", "password");
    engine.create_outgoing_cookie("a", "1", "", 0, 0);
    engine.extract_received_cookies("app_b=2");
    engine.http_1_0_mode = 1;
    engine.start_http_GET("h", "/");
    // This status line is fed so that reset has a failed state to clear.
    engine.process_rx_data_block(reinterpret_cast<const unsigned char*>("HTTP/1.1 200\r\n"), 14); // fails

    engine.reset();
    EXPECT_EQ(engine.callback_context, &context);
    EXPECT_EQ(engine.connection_close_fn, &on_close);
    EXPECT_STREQ(engine.cookie_prefix, "app_");
    EXPECT_EQ(engine.received_cookies, nullptr);
    EXPECT_EQ(engine.outgoing_cookies, nullptr);
    EXPECT_TRUE(engine.tx_queue.is_empty());
    EXPECT_EQ(engine.failed + engine.close_after_rx + engine.client_mode + engine.http_1_0_mode, 0);
    EXPECT_EQ(engine.http_version_number, http_version_other);
    // Credentials do not outlive the connection they were set for.
    EXPECT_EQ(std::string(engine.auth_user, sizeof engine.auth_user), std::string(sizeof engine.auth_user, '\0'));
    // Every byte of each credential buffer is compared with zero, so bytes left after an early
    // terminator would also fail.
    EXPECT_EQ(std::string(engine.auth_password, sizeof engine.auth_password),
              std::string(sizeof engine.auth_password, '\0'));

    // A reset engine works again.
    ASSERT_EQ(engine.start_http_GET("h", "/"), 1);
    // No Authorization header shows that reset really forgot the credentials, not just the visible
    // fields.
    EXPECT_EQ(drain_tx(engine).find("Authorization"), std::string::npos);
}

namespace {
// These fields record exactly what the typed callbacks were handed, so the test can compare them
// with the real objects.
struct typed_user {
    tarq_http_data_processor<typed_user>* seen_engine = nullptr;
    typed_user* seen_context = nullptr;
    int messages = 0;

    static int on_message(tarq_http_data_processor<typed_user>* engine, typed_user* self)
    {
        self->seen_engine = engine;
        self->seen_context = self;
        ++self->messages;
        return 1;
    }
    static int on_complete(tarq_http_data_processor<typed_user>*, typed_user*) { return 1; }
};
} // namespace

TEST(HttpEngine, TemplateHandsTypedEngineAndContext)
{
    // The template is only a typed face over the plain engine, so both must have the same size.
    static_assert(sizeof(tarq_http_data_processor<typed_user>) == sizeof(tarq_http_data_processor_oline),
                  "the template adds no data");
    typed_user user;
    tarq_http_data_processor<typed_user> engine;
    engine.set_callback_context(&user);
    // The callbacks are passed as template arguments, so each one receives typed_user* rather than
    // void*.
    engine.set_message_received_fn<&typed_user::on_message>();
    engine.set_content_body_received_fn<&typed_user::on_complete>();
    EXPECT_EQ(engine.get_callback_context(), &user);
    // Subtracting 1 from sizeof request leaves out the terminating NUL, so the engine sees only
    // the request bytes.
    const char request[] = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    EXPECT_EQ(engine.process_rx_data_block(reinterpret_cast<const unsigned char*>(request), sizeof request - 1), 1);
    EXPECT_EQ(user.messages, 1);
    // The callback received the template object itself and the typed context, with no cast written
    // in the callback.
    EXPECT_EQ(user.seen_engine, &engine);
    EXPECT_EQ(user.seen_context, &user);
}
