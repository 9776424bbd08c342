#include "tarq_frame.h"
#include "tarq_gui_app.h"

#include "tarq_client_debug_log.h"
#include "tarq_ssl.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <wx/bitmap.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::unique_ptr<tarq_frame> hidden_frame(const wxString& title)
{
    return std::make_unique<tarq_frame>(nullptr, -1, title, wxDefaultPosition, wxSize(200, 100),
                                        wxDEFAULT_FRAME_STYLE);
}

wxIcon icon_of_size(int size)
{
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(size, size, 32));
    return icon;
}

void expect_sigpipe_ignored()
{
    struct sigaction current = {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
    // And so a write into a pipe without a reader fails instead of ending us.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

} // namespace

TEST(TarqFrame, NamedAfterItsTitle)
{
    struct Case {
        const wchar_t* title;
        const wchar_t* name;
    } cases[] = {
        {L"Brennock Launcher", L"tarq frame Brennock Launcher"},
        {L"", L"tarq frame "},
        {L"Caf\u00e9", L"tarq frame Caf\u00e9"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<tarq_frame> frame = hidden_frame(c.title);
        EXPECT_EQ(frame->GetName(), wxString(c.name));
        EXPECT_EQ(frame->GetTitle(), wxString(c.title));
        EXPECT_FALSE(frame->IsShown());
    }
}

#ifdef __WXGTK__
// What the toolkit will ask the window manager for: a frame whose style has
// no caption, border or box gets no decorations at all, and so no wait at
// its first show for the manager to say how large they are.
TEST(TarqFrame, BorderlessWhenTheStyleAsksForNoDecorations)
{
    struct peek : tarq_frame {
        using tarq_frame::tarq_frame;
        bool defers_first_show() const { return m_deferShow; }
    };
    const struct {
        const char* name;
        long style;
        bool decorated;
    } cases[] = {
        {"the splash's", wxFRAME_TOOL_WINDOW | wxWANTS_CHARS | wxCLIP_CHILDREN, false},
        {"none", 0, false},
        {"already borderless", wxBORDER_NONE, false},
        {"caption", wxCAPTION, true},
        {"resize border", wxRESIZE_BORDER, true},
        {"close box", wxCLOSE_BOX, true},
        {"default", wxDEFAULT_FRAME_STYLE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peek frame(nullptr, -1, "frame", wxDefaultPosition, wxSize(200, 100), c.style);
        EXPECT_EQ(frame.m_gdkDecor != 0, c.decorated);
        EXPECT_EQ(frame.defers_first_show(), c.decorated);
    }
}
#endif

// The bundle is process-wide, so its whole story is one test.
TEST(TarqGuiApp, FramesTakeTheIconBundleOnceItHasAnIcon)
{
    EXPECT_EQ(tarq_gui_app::tarq_gui_app_get_frame_icon_bundle(), nullptr);
    std::unique_ptr<tarq_frame> early = hidden_frame("early");
    EXPECT_TRUE(early->GetIcons().IsEmpty());

    tarq_gui_app::tarq_gui_app_set_frame_icon(icon_of_size(16));
    wxIconBundle* bundle = tarq_gui_app::tarq_gui_app_get_frame_icon_bundle();
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->GetIconCount(), 1u);
    // A second icon of a size already there replaces the first.
    tarq_gui_app::tarq_gui_app_set_frame_icon(icon_of_size(16));
    EXPECT_EQ(bundle->GetIconCount(), 1u);
    tarq_gui_app::tarq_gui_app_set_frame_icon(icon_of_size(32));
    EXPECT_EQ(bundle->GetIconCount(), 2u);

    std::unique_ptr<tarq_frame> late = hidden_frame("late");
    EXPECT_EQ(late->GetIcons().GetIconCount(), 2u);
    EXPECT_TRUE(late->GetIcons().GetIcon(32).IsOk());
    EXPECT_TRUE(early->GetIcons().IsEmpty());
}

// Each start-up case runs in a test process of its own: the TLS context is
// made once per process.
TEST(TarqGuiApp, NetworkStartupIgnoresSigpipeAndLogsNothing)
{
    signal(SIGPIPE, SIG_DFL);
    log_capture log(debug_level_verbose);
    EXPECT_EQ(tarq_gui_app::tarq_gui_app_network_startup(), 1);
    EXPECT_EQ(log.text(), "");
    expect_sigpipe_ignored();
}

TEST(TarqGuiApp, FailedTlsStartupStillIgnoresSigpipe)
{
    temp_dir dir;
    tarq_ssl_set_rsa_cert_file(dir.file("missing-cert.pem").c_str());
    signal(SIGPIPE, SIG_DFL);
    {
        log_capture log(debug_level_errors);
        EXPECT_EQ(tarq_gui_app::tarq_gui_app_network_startup(), 0);
        const std::string text = log.text();
        const std::string last = "Boot failed, SSL startup is broken.\n";
        ASSERT_GE(text.size(), last.size());
        EXPECT_EQ(text.substr(text.size() - last.size()), last);
    }
    tarq_ssl_set_rsa_cert_file(nullptr);
    expect_sigpipe_ignored();
}
