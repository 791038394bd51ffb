/*
 * Decides from environment variables whether a desktop test is skipped, failed or allowed to run,
 * looking at missing programs before the session itself.
 */
#include "DesktopSession.h"

#include <QString>
#include <gtest/gtest.h>

void RequireDesktopSession(const char* what, const char* sessionVariable)
{
    if (qEnvironmentVariableIsSet("KIVO_SESSION_MISSING")) {
        const std::string missing = qEnvironmentVariable("KIVO_SESSION_MISSING").toStdString();
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "CI has no " << what << " session; missing: " << missing;
        GTEST_SKIP() << "no " << what << " session; missing: " << missing;
    }
    // Like FAIL and GTEST_SKIP above, this returns from this function only, not from its caller.
    ASSERT_TRUE(qEnvironmentVariableIsSet(sessionVariable))
        << "run through the " << what << " session's wrapper in tests/support";
}
