#pragma once
// Drives the real main window as a user's pointer and keyboard would: every action is a mouse
// or key event sent to the window (offscreen), hit-tested by Qt like a real one, so presses
// give the focus, drags go to the pressed part and keys go to the focused widget. Menu items
// are triggered as a menu choice triggers them. An action whose target is not under the
// pointer (scrolled away, covered, hidden) is refused: it returns false and sends nothing.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <optional>

#include "MSSlider.h"
#include "ScatterPlot.h"
#include "ScriptedDialogs.h"
#include "VeltanSliders.h"

class WindowDriver {
public:
    WindowDriver(veltan::VeltanSliders* window, ScriptedDialogs* dialogs)
        : m_window(window), m_dialogs(dialogs) {}

    // Shows the window and waits until it is active, as a user finds it.
    bool bringUp() {
        m_window->show();
        m_window->activateWindow();
        return QTest::qWaitForWindowActive(m_window);
    }

    veltan::VeltanSliders* window() const { return m_window; }
    QWindow* handle() const { return m_window->windowHandle(); }

    // A point of `w` in window coordinates, when `w` (or a child of it) is what is there.
    std::optional<QPoint> reachable(QWidget* w, QPoint local) const {
        if (!w || !w->isVisible())
            return std::nullopt;
        const QPoint p = w->mapTo(m_window, local);
        QWidget* hit = m_window->childAt(p);
        if (!m_window->rect().contains(p) || !(hit == w || w->isAncestorOf(hit)))
            return std::nullopt;
        return p;
    }

    void press(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mouseMove(handle(), p);
        QTest::mousePress(handle(), b, Qt::NoModifier, p);
        settle();
    }
    // The pointer stays over the window (Qt drops events from outside it).
    void moveTo(QPoint p) {
        p = inside(p);
        QTest::mouseMove(handle(), p);
        settle();
    }
    void release(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mouseRelease(handle(), b, Qt::NoModifier, inside(p));
        settle();
    }
    void key(Qt::Key k) {
        QTest::keyClick(handle(), k);
        settle();
    }
    static void settle() { QApplication::processEvents(); }
    QPoint inside(QPoint p) const {
        return {std::clamp(p.x(), 0, m_window->width() - 1),
                std::clamp(p.y(), 0, m_window->height() - 1)};
    }

    msslider::MSSlider* slider(int row) const { return m_window->MSSlider1.at(size_t(row)); }
    QWidget* part(int row, const QString& name) const {
        return slider(row)->findChild<QWidget*>(name);
    }
    QWidget* thumb(int row, int range, bool high) const {
        return part(row,
                    QStringLiteral("%1_%2")
                        .arg(high ? QStringLiteral("btnRightSide") : QStringLiteral("btnLeftSide"))
                        .arg(range));
    }
    QWidget* bar(int row, int range) const {
        return part(row, QStringLiteral("picSlider_%1").arg(range));
    }

    // Presses a thumb at its centre, moves the pointer by `dx` pixels in `steps` movements and
    // releases it there.
    bool dragThumb(int row, int range, bool high, int dx, int steps = 3) {
        QWidget* t = thumb(row, range, high);
        if (!t)
            return false;
        const std::optional<QPoint> start = reachable(t, t->rect().center());
        if (!start)
            return false;
        press(*start);
        steps = std::max(1, steps);
        for (int s = 1; s <= steps; ++s)
            moveTo(*start + QPoint(dx * s / steps, 0));
        release(*start + QPoint(dx, 0));
        return true;
    }

    // Drags a bar by `dx` pixels from its centre.
    bool dragBar(int row, int range, int dx, int steps = 3) {
        QWidget* b = bar(row, range);
        if (!b || b->width() < 1)
            return false;
        const std::optional<QPoint> start = reachable(b, b->rect().center());
        if (!start)
            return false;
        press(*start);
        for (int s = 1; s <= std::max(1, steps); ++s)
            moveTo(*start + QPoint(dx * s / std::max(1, steps), 0));
        release(*start + QPoint(dx, 0));
        return true;
    }

    // The pixel columns of a row's track that no thumb or bar covers.
    std::vector<int> bareTrackColumns(int row) const {
        std::vector<int> columns;
        QWidget* track = part(row, QStringLiteral("picSliderBorder"));
        if (!track)
            return columns;
        const int y = track->height() / 2;
        for (int x = 1; x < track->width() - 1; ++x) {
            if (!track->childAt(x, y) && reachable(track, {x, y}))
                columns.push_back(x);
        }
        return columns;
    }

    // Right-clicks the track at pixel column x (which adds a range there when it is bare).
    bool rightClickTrack(int row, int x) {
        QWidget* track = part(row, QStringLiteral("picSliderBorder"));
        const std::optional<QPoint> p =
            track ? reachable(track, {x, track->height() / 2}) : std::nullopt;
        if (!p)
            return false;
        press(*p, Qt::RightButton);
        release(*p, Qt::RightButton);
        return true;
    }

    // Clicks a range's bar (which takes the focus) and presses Delete on it.
    bool deleteRange(int row, int range) {
        QWidget* b = bar(row, range);
        if (!b || b->width() < 1)
            return false;
        const std::optional<QPoint> p = reachable(b, b->rect().center());
        if (!p)
            return false;
        press(*p);
        release(*p);
        key(Qt::Key_Delete);
        return true;
    }

    bool click(QWidget* w) {
        const std::optional<QPoint> p = w ? reachable(w, w->rect().center()) : std::nullopt;
        if (!p)
            return false;
        press(*p);
        release(*p);
        return true;
    }

    void choose(QAction* action) {
        action->trigger();
        settle();
    }

    // A menu item whose file dialog answers `path`.
    void chooseWithFile(QAction* action, const QString& path) {
        m_dialogs->fileAnswers.push_back(path);
        choose(action);
        // The window may hide itself while loading; a user clicks it again if it is not active.
        if (!m_window->isActiveWindow()) {
            m_window->activateWindow();
            (void)QTest::qWaitForWindowActive(m_window);
        }
        settle();
    }

    // File > Load Geography... with the file dialog answering `shpPath`.
    void loadGeography(const QString& shpPath) { chooseWithFile(m_window->menuLoadGeo, shpPath); }

    // Drags the border between the panes: from a point of the gap (window coordinates) to
    // `to`. Returns false when the point is not on the window's own background.
    bool dragBorder(QPoint from, QPoint to) {
        QWidget* hit = m_window->childAt(from);
        if (hit != m_window->client)
            return false;
        moveTo(from);
        press(from);
        moveTo(to);
        release(to);
        return true;
    }

    // A point in the vertical gap beside the scatter plot and in the gap below the map.
    QPoint verticalGap() const {
        const QWidget* plot = m_window->ScatterPlot1;
        return m_window->client->mapTo(m_window,
                                       QPoint(plot->width() + 3, plot->y() + plot->height() / 2));
    }
    QPoint horizontalGap() const {
        const QWidget* map = m_window->Map1;
        return m_window->client->mapTo(m_window,
                                       QPoint(map->width() / 2, map->y() + map->height() + 3));
    }

private:
    veltan::VeltanSliders* m_window;
    ScriptedDialogs* m_dialogs;
};
