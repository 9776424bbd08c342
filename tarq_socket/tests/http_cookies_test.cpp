// Cookies and basic-auth credentials of the HTTP engine.

#include "http_recorder.h"
#include "tarq_client_debug_log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The received cookies as "key=value" from the head of the list.
std::vector<std::string> received(const tarq_http_data_processor_oline& engine)
{
    // Walks the list from its head; the expected lists below are in reverse order of arrival, so
    // the head holds the latest record.
    std::vector<std::string> list;
    for (const tarq_http_cookie* c = engine.received_cookies; c; c = c->next)
        list.push_back(std::string(c->key) + "=" + c->value);
    return list;
}

} // namespace

// Each setter takes a text of exactly its width, refuses one char more while keeping the earlier
// text, and treats a null pointer as an empty text.
TEST(HttpCookies, SettersRefuseTooLongTexts)
{
    // One table drives all three setters through a member pointer plus an accessor for the field
    // each one fills.
    struct setter_case {
        const char* name;
        int (tarq_http_cookie::*set)(const char*);
        char* (*field)(tarq_http_cookie&);
        // Longest text the setter accepts: 63 chars for key and domain, 255 for value.
        int width;
        const char* report; // NULL: the text itself is not reported
    } cases[] = {
        {"key", &tarq_http_cookie::set_key, [](tarq_http_cookie& c) { return c.key; }, 63,
         "Error in tarq_http_cookie::set_key() - incoming string '"},
        {"domain", &tarq_http_cookie::set_domain, [](tarq_http_cookie& c) { return c.domain; }, 63,
         "Error in tarq_http_cookie::set_domain() - incoming string '"},
        {"value", &tarq_http_cookie::set_value, [](tarq_http_cookie& c) { return c.value; }, 255, nullptr},
    };
    for (const setter_case& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture log(debug_level_errors);
        tarq_http_cookie cookie;
        std::string fits(c.width, 'k');
        // One char over the width, e.g. 64 's' for a key, which must be refused.
        std::string too_long(c.width + 1, 's');
        EXPECT_EQ((cookie.*c.set)(fits.c_str()), 1);
        EXPECT_EQ((cookie.*c.set)(too_long.c_str()), 0);
        // The refused call leaves the text stored by the earlier call in place.
        EXPECT_EQ(c.field(cookie), fits);
        if (c.report) {
            EXPECT_EQ(log.text(), c.report + too_long + "' too long.\n");
        } else {
            // A value may be a session secret: its length only is logged.
            EXPECT_EQ(log.text(), "Error in tarq_http_cookie::set_value() - incoming string of 256 chars too long.\n");
        }
        // Null is accepted and empties the field rather than being refused.
        EXPECT_EQ((cookie.*c.set)(nullptr), 1);
        EXPECT_STREQ(c.field(cookie), "");
    }
}

// A text holding CR or LF is refused field by field, so a header cannot be injected through a
// cookie or the prefix.
TEST(HttpCookies, SettersRefuseControlBytes)
{
    log_capture log(debug_level_errors);
    tarq_http_data_processor_oline engine;
    engine.create_outgoing_cookie("id", "1", "a.example", 5, 0);
    // Updates the "id" record, but both the value and the domain are refused, so it keeps "1" and
    // "a.example".
    engine.create_outgoing_cookie("id", "1\r\nX-Evil: 1", "a.example\n", 5, 0);
    // The key is refused and stays empty, while value "2" and the empty domain are kept, giving a
    // record named "".
    engine.create_outgoing_cookie("bad\r\n", "2", "", 5, 0);
    EXPECT_EQ(engine.set_cookie_prefix("p\r"), 0);
    Buffer head;
    engine.print_outgoing_cookies(head);
    // Newest record first; the prefix stays empty because "p\r" was refused.
    EXPECT_STREQ(head.data, "Set-Cookie: =2; Domain=; Path=/; Max-Age=5; HttpOnly\r\n"
                            "Set-Cookie: id=1; Domain=a.example; Path=/; Max-Age=5; HttpOnly\r\n");
    // The empty domain of the third call raises no report; only texts with a control byte do.
    EXPECT_EQ(log.text(), "Error in tarq_http_cookie::set_value() - incoming string holds a control character.\n"
                          "Error in tarq_http_cookie::set_domain() - incoming string holds a control character.\n"
                          "Error in tarq_http_cookie::set_key() - incoming string holds a control character.\n"
                          "Error in tarq_http_cookie::set_cookie_prefix() - incoming string holds a control character.\n");
}

// count is the number of pairs whose name starts with the prefix (case-insensitive), and cookies
// is the list left afterwards, with the prefix stripped from each name.
TEST(HttpCookies, ReceivedCookieValues)
{
    struct parse_case {
        const char* prefix;
        const char* text;
        int count;
        std::vector<std::string> cookies;
    } cases[] = {
        {"", "a=1; b=2", 2, {"b=2", "a=1"}},
        {"", "Name=1;name=2", 2, {"Name=2"}},
        {"", "k=v=w; flag;; q=\"quoted\"", 3, {"q=\"quoted\"", "flag=", "k=v=w"}},
        {"", "a=1 junk", 2, {"junk=", "a=1"}},
        {"", "", 0, {}},
        {"app_", "APP_id=7; other=1; app_=empty", 2, {"=empty", "id=7"}},
        // The whole prefix must begin the name, blank and all.
        {"ab cd", "ab=1; ab=2", 0, {}},
        {"longprefix", "long=1", 0, {}},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.text);
        tarq_http_data_processor_oline engine;
        // Even an empty prefix must be accepted.
        ASSERT_EQ(engine.set_cookie_prefix(c.prefix), 1);
        EXPECT_EQ(engine.extract_received_cookies(c.text), c.count);
        EXPECT_EQ(received(engine), c.cookies);
    }
}

TEST(HttpCookies, CookieLineOfARequest)
{
    http_rx_options options;
    options.server = true;
    http_recorder recorder(options);
    // A server reads the Cookie line of the request head into the received list.
    recorder.run("GET / HTTP/1.1\r\nCookie: sid=abc; lang=en\r\n\r\n", feed_whole_block);
    // Lookup ignores case, so "SID" finds "sid".
    EXPECT_STREQ(recorder.engine.get_received_cookie_value("SID"), "abc");
    EXPECT_STREQ(recorder.engine.get_received_cookie_value("lang"), "en");
    EXPECT_EQ(recorder.engine.get_received_cookie_value("none"), nullptr);
    // Removes only the named record; the other one survives.
    recorder.engine.destroy_received_cookie("sid");
    EXPECT_EQ(recorder.engine.get_received_cookie_value("sid"), nullptr);
    EXPECT_STREQ(recorder.engine.get_received_cookie_value("lang"), "en");
    recorder.engine.destroy_received_cookie("sid"); // nothing left to remove
    EXPECT_EQ(received(recorder.engine), std::vector<std::string>({"lang=en"}));
}

// Received records stop at http_max_received_cookies: new names are
// dropped with one report per message, known names still take new values.
TEST(HttpCookies, ReceivedCookiesAreCapped)
{
    // 60 pairs c0..c59, ten more than the cap of 50 given in the warning.
    std::string names;
    for (int n = 0; n < 60; ++n)
        names += "c" + std::to_string(n) + "=" + std::to_string(n) + "; ";
    // A second Cookie line in the same head must still update the known name c0.
    const std::string request = "GET / HTTP/1.1\r\nHost: h\r\nCookie: " + names + "\r\nCookie: c0=new\r\n\r\n";
    log_capture log(debug_level_errors);
    http_rx_options options;
    options.server = true;
    options.answer = true; // so that the second request is read
    http_recorder recorder(options);
    // Both requests overflow, so the warning appears once for each message, twice in all.
    recorder.run(request + request, feed_whole_block);
    EXPECT_EQ(received(recorder.engine).size(), static_cast<size_t>(http_max_received_cookies));
    // c0 took "new" even though the list was full; c50 was dropped as a new name.
    EXPECT_STREQ(recorder.engine.get_received_cookie_value("c0"), "new");
    EXPECT_STREQ(recorder.engine.get_received_cookie_value("c49"), "49");
    EXPECT_EQ(recorder.engine.get_received_cookie_value("c50"), nullptr);
    const std::string dropped = "Warning in tarq_http_data_processor_oline::extract_received_cookies(), more than 50 "
                                "received cookies, the rest dropped.\n";
    EXPECT_EQ(log.text(), dropped + dropped);
}

// Outgoing names match case-insensitively and get the prefix only when printed.
TEST(HttpCookies, OutgoingCookies)
{
    tarq_http_data_processor_oline engine;
    ASSERT_EQ(engine.set_cookie_prefix("app_"), 1);
    engine.create_outgoing_cookie("id", "1", "x.example", 100, 1);
    // Replaces value, domain and Max-Age of "id" instead of adding a second record.
    engine.create_outgoing_cookie("ID", "2", "y.example", 50, 0); // updates the record
    // Removal is sent as a record with an empty value and Max-Age 0, which is why its value reads
    // "" rather than null.
    engine.destroy_outgoing_cookie("gone", "x.example");
    EXPECT_STREQ(engine.get_outgoing_cookie_value("id"), "2");
    EXPECT_STREQ(engine.get_outgoing_cookie_value("gone"), "");
    EXPECT_EQ(engine.get_outgoing_cookie_value("other"), nullptr);
    Buffer head;
    engine.print_outgoing_cookies(head);
    // The latest record is printed first.
    EXPECT_STREQ(head.data, "Set-Cookie: app_gone=; Domain=x.example; Path=/; Max-Age=0; HttpOnly\r\n"
                            "Set-Cookie: app_id=2; Domain=y.example; Path=/; Max-Age=50; HttpOnly\r\n");
}

TEST(HttpCookies, PrefixTooLong)
{
    log_capture log(debug_level_errors);
    tarq_http_data_processor_oline engine;
    ASSERT_EQ(engine.set_cookie_prefix("p_"), 1);
    // 32 chars is refused, so the prefix holds at most 31.
    std::string too_long(32, 'x');
    EXPECT_EQ(engine.set_cookie_prefix(too_long.c_str()), 0);
    // The refused call keeps the earlier prefix.
    EXPECT_STREQ(engine.cookie_prefix, "p_");
    EXPECT_EQ(log.text(), "Error in tarq_http_cookie::set_cookie_prefix() - incoming string '" + too_long + "' too long.\n");
}

TEST(HttpCredentials, TooLongTexts)
{
    log_capture log(debug_level_errors);
    tarq_http_data_processor_oline engine;
    // 64 chars, one over the limit: the user name is cut to 63 and the call returns 0.
    std::string user(64, 'u');
    // 67 chars in all; only this length shows in the log.
    std::string password = "secret-" + std::string(60, 'p');
    EXPECT_EQ(engine.set_basic_authenticaion_credentials(user.c_str(), "pw"), 0);
    EXPECT_EQ(std::string(engine.auth_user), user.substr(0, 63));
    // A user name that is too long does not stop the password from being stored.
    EXPECT_STREQ(engine.auth_password, "pw");
    EXPECT_EQ(engine.set_basic_authenticaion_credentials("u", password.c_str()), 0);
    EXPECT_EQ(std::string(engine.auth_password), password.substr(0, 63));
    // The password is a secret: its length only is logged.
    EXPECT_EQ(log.text(),
              "Error in tarq_http_data_processor_oline::set_basic_authenticaion_credentials() - incoming string '" + user
                  + "' too long.\n"
                    "Error in tarq_http_data_processor_oline::set_basic_authenticaion_credentials() - incoming password "
                    "of 67 chars too long.\n");
    // Null for both clears them and counts as success.
    EXPECT_EQ(engine.set_basic_authenticaion_credentials(nullptr, nullptr), 1);
    EXPECT_STREQ(engine.auth_user, "");
    EXPECT_STREQ(engine.auth_password, "");
    ASSERT_EQ(engine.start_http_GET("h", "/"), 1);
    // With an empty user name, the GET request carries no Authorization header.
    EXPECT_EQ(drain_tx(engine).find("Authorization"), std::string::npos);
}

// Responses never carry the credentials.
TEST(HttpCredentials, OnlyRequestsCarryThem)
{
    tarq_http_data_processor_oline engine;
    engine.set_basic_authenticaion_credentials("user", "pw");
    // The credentials are set, yet the 204 response must not include them.
    ASSERT_EQ(engine.send_response(204, 1, 0, "No Content"), 1);
    EXPECT_EQ(drain_tx(engine).find("Authorization"), std::string::npos);
}
