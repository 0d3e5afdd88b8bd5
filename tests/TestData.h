#pragma once
// Where tests find data: the project's own copy of "states", small fixtures made for the
// tests, and the shared real-data folder that sits beside a checkout (absent on a bare clone).
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace testdata {

inline QString appData() {
    return QStringLiteral(VELTAN_APP_DATA);
}
inline QString fixtures() {
    return QStringLiteral(VELTAN_TEST_DATA);
}
inline QString shared() {
    return QDir::cleanPath(QStringLiteral(VELTAN_SHARED_DATA));
}
inline bool haveShared(const QString& relative) {
    return QFileInfo::exists(shared() + QLatin1Char('/') + relative);
}

}  // namespace testdata

// Skips the current test when a file of the shared data folder is missing.
#define REQUIRE_SHARED(relative)                                       \
    do {                                                               \
        if (!testdata::haveShared(relative))                           \
            GTEST_SKIP() << "needs ../shared/data/" << (relative)      \
                         << " beside the checkout; it is absent here"; \
    } while (0)
