/*
 * Rewrites the text and caret position in place and accepts every input, so nothing typed or
 * pasted is refused.
 */
#include "OneLineValidator.h"

OneLineValidator::OneLineValidator(QObject* parent)
    : QValidator(parent)
{
}

QValidator::State OneLineValidator::validate(QString& input, int& pos) const
{
    QString line;
    line.reserve(input.size());
    int newPos = pos;
    for (qsizetype at = 0; at < input.size(); ++at) {
        const QChar c = input[at];
        const bool crBeforeLf = c == u'\r' && at + 1 < input.size() && input[at + 1] == u'\n';
        if (crBeforeLf) {
            // Each CR dropped before the caret moves it back by one: in "ab", CR, LF, "cd",
            // position 4 becomes 3.
            if (at < pos)
                --newPos;
            continue;
        }
        line += (c == u'\r' || c == u'\n' || c == u'\t') ? QChar(u' ') : c;
    }
    input = line;
    pos = newPos;
    return Acceptable;
}
