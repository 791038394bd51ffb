#include "MipoLibrary.h"

#include "Cp932.h"

namespace {

// Calls visit(position) for every delimiter position. Scanning from the left, a lead byte
// takes the byte after it along only when that is a valid trail byte: a name ending in a
// lone lead byte must not swallow the comma behind it.
template <typename Visit>
void forEachDelimiter(QByteArrayView text, QByteArrayView delimiters, Visit visit)
{
    for (qsizetype position = 0; position < text.size(); ++position) {
        if (Cp932::isDoubleByteAt(text, position)) {
            ++position;
            continue;
        }
        if (delimiters.contains(text[position]))
            visit(position);
    }
}

} // namespace

qsizetype CountDelimiter(QByteArrayView text, QByteArrayView delimiters)
{
    qsizetype count = 0;
    forEachDelimiter(text, delimiters, [&](qsizetype) { ++count; });
    return count;
}

QList<QByteArray> Split(QByteArrayView text, QByteArrayView delimiters)
{
    QList<QByteArray> elements(CountDelimiter(text, delimiters));
    qsizetype filled = 0;
    qsizetype tokenStart = 0;
    forEachDelimiter(text, delimiters, [&](qsizetype position) {
        if (position > tokenStart)
            elements[filled++] = text.sliced(tokenStart, position - tokenStart).toByteArray();
        tokenStart = position + 1;
    });
    if (tokenStart < text.size()) {
        const QByteArray last = text.sliced(tokenStart).toByteArray();
        if (filled == elements.size())
            elements.append(last);
        else
            elements[filled] = last;
    }
    return elements;
}

QList<QByteArray> splitFirst(QByteArrayView text, QByteArrayView delimiters, qsizetype maxElements,
                             qsizetype* count)
{
    QList<QByteArray> elements;
    qsizetype positions = 0;
    qsizetype runs = 0;
    qsizetype tokenStart = 0;
    const auto takeRun = [&](qsizetype end) {
        if (end > tokenStart && runs++ < maxElements)
            elements.append(text.sliced(tokenStart, end - tokenStart).toByteArray());
    };
    forEachDelimiter(text, delimiters, [&](qsizetype position) {
        ++positions;
        takeRun(position);
        tokenStart = position + 1;
    });
    takeRun(text.size());
    // Split gives one element per delimiter position, or one per run where a run is left over.
    const qsizetype total = qMax(positions, runs);
    elements.resize(qMin(total, qMax<qsizetype>(maxElements, 0)));
    if (count)
        *count = total;
    return elements;
}
