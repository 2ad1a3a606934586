#pragma once

#include <QLabel>

class QEvent;
class QPaintEvent;

// A label of one line whose height never follows its text: tall enough, in its font, for every
// Vietnamese letter and the fallback fonts that draw them. A text wider than the label is cut at
// the right edge with "…"; text() stays whole.
class OneLineLabel : public QLabel {
  public:
    explicit OneLineLabel(QWidget* parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The height of one line of any text of the label's letters, in its font.
    int line_height() const;
};
