// The HTTP engine's cookies (received from "Cookie:" lines, sent as
// "Set-Cookie:" lines) and its basic-authentication credentials.

#include "tarq_http_data_processor.h"

#include "tarq_http_data_processor_text.h"
#include "tarq_notify.h"
#include "tarq_string.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

tarq_http_cookie::tarq_http_cookie() : next(nullptr), secure(0), max_age(0)
{
    key[0] = 0;
    domain[0] = 0;
    value[0] = 0;
}

// Stores the text into a field of size chars.  A text that does not fit, or
// that holds a control byte (it would end the Set-Cookie line early), is
// refused and the field stays as it was.  A secret text is reported by its
// length only.
static int set_cookie_text(char* field, int size, const char* text, const char* setter, int secret)
{
    if (!text)
        text = "";
    // Tested first, so that no control byte reaches the log either.
    if (http_has_control_byte(text)) {
        http_report(notify_error, "Error in ", setter, " - incoming string holds a control character.");
        return 0;
    }
    int length = static_cast<int>(strlen(text));
    if (length > size - 1) {
        Buffer message;
        message.print("Error in ");
        message.print(setter);
        if (secret) {
            char count[64];
            snprintf(count, sizeof count, " - incoming string of %d chars too long.", length);
            message.print(count);
        } else {
            message.print(" - incoming string '");
            message.print(text);
            message.print("' too long.");
        }
        library_code_notify(message.data, notify_error, module_http);
        return 0;
    }
    memcpy(field, text, length + 1);
    return 1;
}

int tarq_http_cookie::set_key(const char* text)
{
    return set_cookie_text(key, sizeof key, text, "tarq_http_cookie::set_key()", 0);
}

int tarq_http_cookie::set_domain(const char* text)
{
    return set_cookie_text(domain, sizeof domain, text, "tarq_http_cookie::set_domain()", 0);
}

int tarq_http_cookie::set_value(const char* text)
{
    return set_cookie_text(value, sizeof value, text, "tarq_http_cookie::set_value()", 1);
}

int tarq_http_data_processor_oline::set_cookie_prefix(const char* text)
{
    return set_cookie_text(cookie_prefix, sizeof cookie_prefix, text, "tarq_http_cookie::set_cookie_prefix()", 0);
}

void tarq_http_data_processor_oline::delete_cookie_list(tarq_http_cookie** list)
{
    while (*list) {
        tarq_http_cookie* cookie = *list;
        *list = cookie->next;
        delete cookie;
    }
}

// The first record whose name matches; *walked, when given, gets the number
// of records looked at, which is the length of the list when none matched.
static tarq_http_cookie* find_cookie(tarq_http_cookie* list, const char* key, int* walked = nullptr)
{
    int count = 0;
    for (; list; list = list->next, ++count) {
        if (wordcmp(key, list->key))
            break;
    }
    if (walked)
        *walked = count;
    return list;
}

// Updates the record found for the key, or puts a new one at the head of
// the list when cookie is NULL.
static void fill_cookie(tarq_http_cookie** list, tarq_http_cookie* cookie, const char* key, const char* value,
                        const char* domain, int max_age, int secure)
{
    if (!cookie) {
        cookie = new tarq_http_cookie;
        cookie->next = *list;
        *list = cookie;
        cookie->set_key(key);
    }
    cookie->set_value(value);
    cookie->set_domain(domain);
    cookie->secure = secure;
    cookie->max_age = max_age;
}

void tarq_http_data_processor_oline::create_cookie_internal(tarq_http_cookie** list, const char* key,
                                                            const char* value, const char* domain,
                                                            int max_age, int secure)
{
    fill_cookie(list, find_cookie(*list, key), key, value, domain, max_age, secure);
}

void tarq_http_data_processor_oline::create_outgoing_cookie(const char* key, const char* value,
                                                            const char* domain, int max_age, int secure)
{
    create_cookie_internal(&outgoing_cookies, key, value, domain, max_age, secure);
}

void tarq_http_data_processor_oline::create_received_cookie(const char* key, const char* value)
{
    create_cookie_internal(&received_cookies, key, value, nullptr, 0, 0);
}

// The record stays as a deletion record: its next Set-Cookie line tells the
// peer to drop the cookie.
void tarq_http_data_processor_oline::destroy_outgoing_cookie(const char* key, const char* domain)
{
    create_cookie_internal(&outgoing_cookies, key, "", domain, 0, 0);
}

void tarq_http_data_processor_oline::destroy_received_cookie(const char* key)
{
    for (tarq_http_cookie** link = &received_cookies; *link; link = &(*link)->next) {
        if (wordcmp(key, (*link)->key)) {
            tarq_http_cookie* cookie = *link;
            *link = cookie->next;
            delete cookie;
            return;
        }
    }
}

const char* tarq_http_data_processor_oline::get_received_cookie_value(const char* key) const
{
    tarq_http_cookie* cookie = find_cookie(received_cookies, key);
    return cookie ? cookie->value : nullptr;
}

const char* tarq_http_data_processor_oline::get_outgoing_cookie_value(const char* key) const
{
    tarq_http_cookie* cookie = find_cookie(outgoing_cookies, key);
    return cookie ? cookie->value : nullptr;
}

void tarq_http_data_processor_oline::print_outgoing_cookies(Buffer& head)
{
    for (tarq_http_cookie* cookie = outgoing_cookies; cookie; cookie = cookie->next) {
        Buffer line;
        char max_age[32];
        line.print("Set-Cookie: ");
        line.print(cookie_prefix);
        line.print(cookie->key);
        line.print("=");
        line.print(cookie->value);
        line.print("; Domain=");
        line.print(cookie->domain);
        line.print("; Path=/;");
        snprintf(max_age, sizeof max_age, " Max-Age=%d;", cookie->max_age);
        line.print(max_age);
        line.print(" HttpOnly");
        if (cookie->secure)
            line.print("; Secure");
        line.print("\r\n");
        head.print(line.data);
    }
}

static const char cookies_where[] = "Warning in tarq_http_data_processor_oline::extract_received_cookies(), ";

int tarq_http_data_processor_oline::extract_received_cookies(const char* text)
{
    if (!text)
        return 0;
    int prefix_length = static_cast<int>(strlen(cookie_prefix));
    int count = 0;
    const char* p = text;
    while (*p) {
        Buffer name;
        Buffer value;
        Buffer* into = &name;
        for (; *p && *p != ' ' && *p != ';'; ++p) {
            if (*p == '=' && into == &name)
                into = &value;
            else
                into->print_char(*p);
        }
        while (*p == ' ' || *p == ';')
            ++p;
        // The whole prefix must begin the name, so the key never starts
        // past the name's end.
        if (prefix_length && (name.length < prefix_length || strncasecmp(name.data, cookie_prefix, prefix_length) != 0))
            continue;
        const char* key = name.data + prefix_length;
        // A name or value that no record can hold (a control byte such as
        // a TAB, or too long) drops the cookie; a line can hold thousands,
        // so the warning goes through the per-message bound and quotes
        // nothing of them.
        if (http_has_control_byte(key) || http_has_control_byte(value.data) || strlen(key) >= sizeof tarq_http_cookie::key
            || value.length >= static_cast<int>(sizeof tarq_http_cookie::value)) {
            http_rx_report dropped;
            dropped.set(notify_protocol_warning, cookies_where,
                        "dropped a cookie whose name or value holds a control character or is too long.");
            warn(dropped);
            continue;
        }
        int records;
        tarq_http_cookie* known = find_cookie(received_cookies, key, &records);
        // A full list still takes new values for the names it holds; a new
        // name is dropped, so no lookup ever walks more than the cap.
        if (!known && records >= http_max_received_cookies) {
            if (!cookies_dropped) {
                char count[32];
                snprintf(count, sizeof count, "%d", http_max_received_cookies);
                http_rx_report capped;
                capped.set(notify_protocol_warning, cookies_where, "more than ", count,
                           " received cookies, the rest dropped.");
                warn(capped);
            }
            cookies_dropped = 1;
            continue;
        }
        fill_cookie(&received_cookies, known, key, value.data, nullptr, 0, 0);
        ++count;
    }
    return count;
}

// Sets the credentials; 1 when both fitted.  A too long text is stored cut
// all the same; the password is reported by its length only.
int tarq_http_data_processor_oline::set_basic_authenticaion_credentials(const char* user, const char* password)
{
    static const char* const where = "Error in tarq_http_data_processor_oline::set_basic_authenticaion_credentials() - ";
    if (!user)
        user = "";
    if (!password)
        password = "";
    memset(auth_user, 0, sizeof auth_user);
    memset(auth_password, 0, sizeof auth_password);
    int result = 1;
    if (strlen(user) > sizeof auth_user - 1) {
        http_report(notify_error, where, "incoming string '", user, "' too long.");
        result = 0;
    }
    http_copy_cut(auth_user, sizeof auth_user, user);
    size_t password_length = strlen(password);
    if (password_length > sizeof auth_password - 1) {
        char count[64];
        snprintf(count, sizeof count, "incoming password of %zu chars too long.", password_length);
        http_report(notify_error, where, count);
        result = 0;
    }
    http_copy_cut(auth_password, sizeof auth_password, password);
    return result;
}
