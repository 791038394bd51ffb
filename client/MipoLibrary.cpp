#include "MipoLibrary.h"

#include "Cp932.h"

namespace {

// Calls visit(position) for every delimiter position. A byte is a trail byte when the run of
// lead-byte values right before it is of odd length; scanning from the left and taking every
// lead byte together with the byte after it finds exactly those.
template <typename Visit>
void ForEachDelimiter(QByteArrayView text, QByteArrayView delimiters, Visit visit) {
    for (qsizetype position = 0; position < text.size(); ++position) {
        const auto byte = static_cast<unsigned char>(text[position]);
        if (Cp932::isLeadByte(byte)) {
            ++position;
            continue;
        }
        if (delimiters.contains(char(byte)))
            visit(position);
    }
}

} // namespace

qsizetype CountDelimiter(QByteArrayView text, QByteArrayView delimiters) {
    qsizetype count = 0;
    ForEachDelimiter(text, delimiters, [&](qsizetype) { ++count; });
    return count;
}

QList<QByteArray> Split(QByteArrayView text, QByteArrayView delimiters) {
    QList<QByteArray> elements(CountDelimiter(text, delimiters));
    qsizetype filled = 0;
    qsizetype tokenStart = 0;
    ForEachDelimiter(text, delimiters, [&](qsizetype position) {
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
