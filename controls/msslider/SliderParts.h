#pragma once
// The constituent widgets of the range slider: the track, the two thumbs and the bar of each
// slider. They draw themselves and hand every mouse, key and focus event to the owning
// MSSlider; they decide nothing. Every event they get is accepted, so nothing reaches the
// control's own surface through them.
#include <QAbstractButton>
#include <QImage>
#include <QWidget>

namespace msslider {

class MSSlider;

// The 13 x 18 picture of a thumb: white, with a black triangle pointing towards the bar
// (right for the left thumb, left for the right thumb).
QImage thumbPicture(bool leftThumb);

// Common link of a part to its control: the owner and the element index (0 for the track).
// A part whose element was destroyed is detached and ignores whatever still reaches it.
class PartLink {
public:
    PartLink(MSSlider* owner, int index) : m_owner(owner), m_index(index) {}
    MSSlider* owner() const { return m_owner; }
    int index() const { return m_index; }
    void detach() {
        m_owner = nullptr;
        m_index = 0;
    }

private:
    MSSlider* m_owner;
    int m_index;
};

// btnLeftSide(i) and btnRightSide(i): picture buttons.
class ThumbButton : public QAbstractButton, public PartLink {
    Q_OBJECT
public:
    ThumbButton(MSSlider* owner, bool leftThumb, int index, QWidget* parent);
    bool isLeftThumb() const { return m_left; }
    QSize sizeHint() const override { return {13, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_left;
    QImage m_picture;
};

// picSlider(i): the orange bar; takes the focus so that the Delete key can remove it.
class SliderBar : public QWidget, public PartLink {
    Q_OBJECT
public:
    SliderBar(MSSlider* owner, int index, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// picSliderBorder: the dark track that holds the thumbs and bars.
class SliderTrack : public QWidget, public PartLink {
    Q_OBJECT
public:
    SliderTrack(MSSlider* owner, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace msslider
