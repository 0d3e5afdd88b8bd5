#pragma once
// The one failure every reader throws: a message a user can act on.
#include <QString>
#include <stdexcept>

namespace mapcomponent {

struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void failLoad(const QString& message) {
    throw LoadError(message.toStdString());
}

}  // namespace mapcomponent
