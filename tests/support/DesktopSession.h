#pragma once

// For a test run through a desktop-session wrapper (tests/support/in-*-session.sh): skips it
// where the wrapper found the session's programs missing, fails it there under CI (which
// installs them), and fails it when it was run without the wrapper. The caller's SetUp then
// returns when the test is skipped or failed.
void RequireDesktopSession(const char* what, const char* sessionVariable);
