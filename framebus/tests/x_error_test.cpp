// The X error handler against a real server: a request naming a window that
// does not exist draws a BadWindow error, which the handler must print with
// the server's text and survive.
#include <gtest/gtest.h>

#include <string>

#include "client.h"
#include "sandbox_guard.h"

namespace {

TEST(XErrorHandler, PrintsTheErrorTextAndLetsTheRunGoOn)
{
    require_sandbox();
    Display *display = XOpenDisplay(":0");
    ASSERT_NE(display, nullptr);
    XSetErrorHandler(report_x_error);

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.format = 32;
    ::testing::internal::CaptureStderr();
    XSendEvent(display, 0x1fffffff, False, NoEventMask, &event);
    XSync(display, False);
    const std::string printed = ::testing::internal::GetCapturedStderr();

    char text[512] = "";
    XGetErrorText(display, BadWindow, text, sizeof text);
    ASSERT_NE(text[0], '\0');
    EXPECT_EQ(printed, std::string("framebus-client [error]: X error: ") + text + "\n");

    XSetErrorHandler(nullptr);
    XCloseDisplay(display);
}

} // namespace
