#pragma once
// Small widgets of the main window that need event hooks Qt's stock widgets do not give.
#include <QImage>
#include <QLabel>
#include <QWidget>

namespace veltan {

class VeltanSliders;

// The window's own background: it receives the mouse only where no pane covers it, which is
// mainly the gaps between the panes, and hands the events to the window's border handling.
class ClientArea : public QWidget {
    Q_OBJECT
public:
    ClientArea(VeltanSliders* window, QWidget* parent);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    VeltanSliders* m_window;
};

// A picture that acts as a button.
class LogoImage : public QLabel {
    Q_OBJECT
public:
    explicit LogoImage(QWidget* parent);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// Resets the pointer to the arrow when the mouse moves over the watched pane.
class PointerReset : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Hands wheel turns over the watched widget (and over children that let them pass) to another
// widget: the slider panel scrolls with the wheel through its scroll bar.
class WheelForwarder : public QObject {
    Q_OBJECT
public:
    WheelForwarder(QObject* parent, QWidget* target) : QObject(parent), m_target(target) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_target;
};

// The program's picture, drawn rather than shipped: a small map of areas in the query colours
// with a range slider under it.
QImage veltanPicture(QSize size);

}  // namespace veltan
