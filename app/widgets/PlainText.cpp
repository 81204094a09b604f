#include "app/widgets/PlainText.h"

#include <QTextDocument>

QString PlainTip(const QString& text) {
    // Escaped and wrapped, so Qt takes it for markup whose only content is the text itself.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}
