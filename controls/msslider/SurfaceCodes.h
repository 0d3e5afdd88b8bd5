#pragma once
// The numeric codes the control's public events and properties use, and their translation
// from and to Qt: key codes, shift and button masks, 32-bit colours (&H00BBGGRR or a system
// colour index with the top bit set), mouse pointer numbers and scale units.
#include <QColor>
#include <QCursor>
#include <QPalette>
#include <cstdint>

class QKeyEvent;
class QMouseEvent;

namespace msslider {

// Colours of the control's parts, as 32-bit &H00BBGGRR values.
inline constexpr uint32_t kTrackColor = 0x00404040;  // dark grey
inline constexpr uint32_t kBarColor = 0x000080FF;    // orange
inline constexpr uint32_t kButtonFace = 0x8000000F;  // system button face
inline constexpr uint32_t kButtonText = 0x80000012;  // system button text

// A 32-bit colour as Qt shows it; a system colour is taken from the palette.
QColor colorFromCode(uint32_t code, const QPalette& palette);

// Key code of a key event (65 for A, 46 for Delete, 37 for the left arrow, ...); 0 for a key
// without a code.
int keyCodeOf(const QKeyEvent* event);
// The character a key event types, as a code from 1 to 255; 0 when it types none.
int keyAsciiOf(const QKeyEvent* event);
// Shift mask: 1 Shift, 2 Ctrl, 4 Alt.
int shiftMaskOf(Qt::KeyboardModifiers modifiers);
// Button code: 1 left, 2 right, 4 middle; a mask when several are given.
int buttonCodeOf(Qt::MouseButtons buttons);

// Mouse pointer number (0 default, 1 arrow, 2 cross, 3 I-beam, 11 hourglass, ...) as a
// cursor; false for 0, which means "no cursor of its own".
bool cursorForPointer(int pointer, QCursor* cursor);

// Twips in one unit of a scale mode (1 twips, 2 points, 3 pixels, 4 characters, 5 inches,
// 6 millimetres, 7 centimetres, 8 himetric). 0 for a user scale or an unknown mode.
double twipsPerUnit(int scaleMode, bool horizontal);

}  // namespace msslider
