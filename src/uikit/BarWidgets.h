#pragma once

// Small text and frame widgets of the window's bars. The text widgets are named by their text for
// screen readers. Main thread only.

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace sl {

// What the text widgets below share: one text, which also names them for screen readers, and a
// colour of their own when one is set.
class BarText : public QWidget {
public:
    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setTextColor(const QColor& color);

protected:
    using QWidget::QWidget;
    // The colour set, else `fallback`.
    QColor textColor(const QColor& fallback) const { return color_.isValid() ? color_ : fallback; }

private:
    QString text_;
    QColor color_;
};

// One line drawn whole when it fits the widget's width and not at all otherwise: never cut or
// wrapped. It asks for no width of its own, so it only takes what the row leaves it.
class FitLabel : public BarText {
    Q_OBJECT
public:
    explicit FitLabel(QWidget* parent = nullptr);
    // Whether the text is drawn at the current width.
    bool fits() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One line cut at its end (or in the middle) when too long.
class ElidedLabel : public BarText {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);
    // The text as drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
};

// Wrapped text of at most `maxLines` lines, the last one cut at its end.
class LineLimitedLabel : public BarText {
    Q_OBJECT
public:
    LineLimitedLabel(int maxLines, QWidget* parent = nullptr);
    // The lines as drawn at `width`.
    QStringList linesAt(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int maxLines_;
};

// A one-pixel separator line.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A plain widget filled with one colour (a tint over the window colour).
class TintedBar : public QWidget {
    Q_OBJECT
public:
    explicit TintedBar(QWidget* parent = nullptr);
    void setTint(const QColor& color);
    QColor tint() const { return tint_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
};

// A summary-bar count: a dot, a label and a number, at its natural size.
class CountView : public QWidget {
    Q_OBJECT
public:
    CountView(const QString& label, const QColor& dot, QWidget* parent = nullptr);
    void setValue(long long value);
    QString valueText() const;

private:
    QLabel* number_ = nullptr;
};

} // namespace sl
