#include "StartUpForm.h"

namespace veltan {

StartUpForm::StartUpForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("startUpForm"));
    setWindowTitle(QStringLiteral("Veltans"));
}

}  // namespace veltan
