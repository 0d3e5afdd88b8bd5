/*
 * Stateless translations between Qt's values and the numbers the control exposes. Colours, keys,
 * pointers and scale modes are mapped here by tables and switches, while shift and button masks
 * are passed on to mousecodes. Input without a mapping gets a fallback instead of an error: the
 * window colour, key code 0, the arrow cursor or a scale of 0.
 */
#include "SurfaceCodes.h"

#include "MouseCodes.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace msslider {

QColor colorFromCode(uint32_t code, const QPalette& palette) {
    // The position in the table is the system colour index, so entries must keep their order.
    // kButtonFace, 0x8000000F, picks entry 15, the Button role.
    if (code & 0x80000000u) {
        // System colour indexes, mapped to the palette role that plays the same part.
        static const QPalette::ColorRole roles[] = {
            QPalette::Button,           // 0 scroll bars
            QPalette::Window,           // 1 desktop
            QPalette::Highlight,        // 2 active title bar
            QPalette::Window,           // 3 inactive title bar
            QPalette::Window,           // 4 menu bar
            QPalette::Base,             // 5 window background
            QPalette::Shadow,           // 6 window frame
            QPalette::WindowText,       // 7 menu text
            QPalette::Text,             // 8 window text
            QPalette::HighlightedText,  // 9 title bar text
            QPalette::Window,           // 10 active border
            QPalette::Window,           // 11 inactive border
            QPalette::Dark,             // 12 application workspace
            QPalette::Highlight,        // 13 highlight
            QPalette::HighlightedText,  // 14 highlight text
            QPalette::Button,           // 15 button face
            QPalette::Dark,             // 16 button shadow
            QPalette::PlaceholderText,  // 17 grey text
            QPalette::ButtonText,       // 18 button text
            QPalette::WindowText,       // 19 inactive title bar text
            QPalette::Light,            // 20 3D highlight
            QPalette::Shadow,           // 21 3D dark shadow
            QPalette::Midlight,         // 22 3D light
            QPalette::ToolTipText,      // 23 tool tip text
            QPalette::ToolTipBase,      // 24 tool tip background
        };
        const uint32_t index = code & 0xFFu;
        // The low byte can reach 255 but the table ends at 24; higher indexes fall through to the
        // window colour.
        if (index < sizeof roles / sizeof roles[0])
            return palette.color(roles[index]);
        return palette.color(QPalette::Window);
    }
    // Red is the lowest byte, the reverse of Qt's QRgb order: kBarColor 0x000080FF gives red 255,
    // green 128, blue 0. Bits 24 to 30 are ignored.
    return QColor(int(code & 0xFF), int((code >> 8) & 0xFF), int((code >> 16) & 0xFF));
}

int keyCodeOf(const QKeyEvent* event) {
    const int key = event->key();
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    // Qt's values for digits and letters equal their ASCII codes and can be returned as they are.
    // Keypad digits have a range of their own: keypad 5 gives 96 + 5 = 101.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return keypad ? 96 + (key - Qt::Key_0) : key;
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key;
    // Relies on Qt numbering the function keys without gaps: F1 gives 112 and F16 gives 127.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F16)
        return 112 + (key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Backspace:
            return 8;
        case Qt::Key_Tab:
        // Qt reports Shift+Tab as a key of its own; both share code 9, and the shift mask tells
        // them apart.
        case Qt::Key_Backtab:
            return 9;
        case Qt::Key_Clear:
            return 12;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return 13;
        case Qt::Key_Shift:
            return 16;
        case Qt::Key_Control:
            return 17;
        case Qt::Key_Alt:
            return 18;
        case Qt::Key_Pause:
            return 19;
        case Qt::Key_CapsLock:
            return 20;
        case Qt::Key_Escape:
            return 27;
        case Qt::Key_Space:
            return 32;
        case Qt::Key_PageUp:
            return 33;
        case Qt::Key_PageDown:
            return 34;
        case Qt::Key_End:
            return 35;
        case Qt::Key_Home:
            return 36;
        case Qt::Key_Left:
            return 37;
        case Qt::Key_Up:
            return 38;
        case Qt::Key_Right:
            return 39;
        case Qt::Key_Down:
            return 40;
        case Qt::Key_Print:
            return 44;
        case Qt::Key_Insert:
            return 45;
        case Qt::Key_Delete:
            return 46;
        case Qt::Key_Help:
            return 47;
        case Qt::Key_Menu:
            return 93;
        // Qt uses one key value for the keypad and the main keyboard, so the modifier decides. Off
        // the keypad the code is that of the key bearing the sign on a US keyboard: 56 is the 8
        // key, and plus shares 187 with the equals sign.
        case Qt::Key_Asterisk:
            return keypad ? 106 : 56;
        case Qt::Key_Plus:
            return keypad ? 107 : 187;
        case Qt::Key_Minus:
            return keypad ? 109 : 189;
        case Qt::Key_Period:
            return keypad ? 110 : 190;
        case Qt::Key_Slash:
            return keypad ? 111 : 191;
        case Qt::Key_NumLock:
            return 144;
        case Qt::Key_ScrollLock:
            return 145;
        case Qt::Key_Semicolon:
            return 186;
        case Qt::Key_Equal:
            return 187;
        case Qt::Key_Comma:
            return 188;
        case Qt::Key_QuoteLeft:
            return 192;
        case Qt::Key_BracketLeft:
            return 219;
        case Qt::Key_Backslash:
            return 220;
        case Qt::Key_BracketRight:
            return 221;
        case Qt::Key_Apostrophe:
            return 222;
        default:
            return 0;
    }
}

// Looks only at the first UTF-16 unit of the text. An "a" gives 97 and "é" gives 233, while the
// euro sign, 8364, is out of range and gives 0.
int keyAsciiOf(const QKeyEvent* event) {
    const QString text = event->text();
    if (text.isEmpty())
        return 0;
    const char16_t c = text.at(0).unicode();
    return c >= 1 && c <= 255 ? int(c) : 0;
}

int shiftMaskOf(Qt::KeyboardModifiers modifiers) {
    return mousecodes::shiftCode(modifiers);
}

// A single Qt::MouseButton converts to the flags type, so the same function serves one button, as
// in SliderTrack::mousePressEvent, and a set of held buttons.
int buttonCodeOf(Qt::MouseButtons buttons) {
    return mousecodes::buttonCode(buttons);
}

// When the result is false, *cursor is left untouched, so the caller must test the result before
// using it. For any other number the pointer must not be null.
bool cursorForPointer(int pointer, QCursor* cursor) {
    Qt::CursorShape shape;
    switch (pointer) {
        case 0:
            return false;
        case 2:
            shape = Qt::CrossCursor;
            break;
        case 3:
            shape = Qt::IBeamCursor;
            break;
        case 5:
        case 15:
            shape = Qt::SizeAllCursor;
            break;
        case 6:
            shape = Qt::SizeBDiagCursor;
            break;
        case 7:
            shape = Qt::SizeVerCursor;
            break;
        case 8:
            shape = Qt::SizeFDiagCursor;
            break;
        case 9:
            shape = Qt::SizeHorCursor;
            break;
        case 10:
            shape = Qt::UpArrowCursor;
            break;
        case 11:
            shape = Qt::WaitCursor;
            break;
        case 12:
            shape = Qt::ForbiddenCursor;
            break;
        case 13:
            shape = Qt::BusyCursor;
            break;
        case 14:
            shape = Qt::WhatsThisCursor;
            break;
        // Takes 1, the arrow itself, and also every number without a case, such as 4, 99 or a
        // negative one.
        default:
            shape = Qt::ArrowCursor;
            break;
    }
    *cursor = QCursor(shape);
    return true;
}

// All factors rest on 1440 twips to the inch. A result of 0 means there is no fixed factor, so
// callers must check for it before dividing.
double twipsPerUnit(int scaleMode, bool horizontal) {
    switch (scaleMode) {
        case 1:
            return 1.0;
        case 2:
            return 20.0;
        case 3:
            // 1440 / 96: a pixel is taken as 1/96 inch whatever the real screen resolution is.
            return 15.0;
        case 4:
            // The one mode where the direction matters: a character cell is 120 twips wide and 240
            // high.
            return horizontal ? 120.0 : 240.0;
        case 5:
            return 1440.0;
        case 6:
            return 1440.0 / 25.4;
        case 7:
            return 1440.0 / 2.54;
        case 8:
            // A himetric unit is a hundredth of a millimetre, 2540 to the inch, so this is about
            // 0.567 twips.
            return 1440.0 / 2540.0;
        default:
            return 0.0;
    }
}

}  // namespace msslider
