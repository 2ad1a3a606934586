#include "app/one_line_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace {

// Every letter of Vietnamese, the tallest (capitals with two marks) among them, and the letters
// that reach lowest. A font without them draws them from a fallback font whose line can be
// taller than its own (31 px more under Wine): a label sized by its text grew whenever its text
// held one, and the window's buttons moved under the pointer.
const char* const kLetters =
    "ÀÁẢÃẠĂẰẮẲẴẶÂẦẤẨẪẬĐÈÉẺẼẸÊỀẾỂỄỆÌÍỈĨỊÒÓỎÕỌÔỒỐỔỖỘƠỜỚỞỠỢÙÚỦŨỤƯỪỨỬỮỰỲÝỶỸỴ"
    "àáảãạăằắẳẵặâầấẩẫậđèéẻẽẹêềếểễệìíỉĩịòóỏõọôồốổỗộơờớởỡợùúủũụưừứửữựỳýỷỹỵ"
    "gjpqy·:,0123456789";

}  // namespace

OneLineLabel::OneLineLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // A long line is cut at the window's edge rather than widening the window; its height is the
    // label's own.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

int OneLineLabel::line_height() const {
    const QFontMetrics metrics = fontMetrics();
    // As QLabel measures a plain text, so that the letters' fallback fonts count.
    const QRect letters = metrics.boundingRect(
        QRect(0, 0, 100000, 1000), Qt::AlignLeft | Qt::TextSingleLine, QString::fromUtf8(kLetters));
    const QMargins margins = contentsMargins();
    return std::max(metrics.height(), letters.height()) + margins.top() + margins.bottom() +
           2 * margin();
}

QSize OneLineLabel::sizeHint() const { return {QLabel::sizeHint().width(), line_height()}; }

QSize OneLineLabel::minimumSizeHint() const { return {0, line_height()}; }

void OneLineLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shown, foregroundRole());
}

void OneLineLabel::changeEvent(QEvent* event) {
    // A new font (or the screen's, at another scaling) gives another line height.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateGeometry();
    }
    QLabel::changeEvent(event);
}
