// Split and CountDelimiter on any CP932 bytes. Input: one byte whose low two bits give the
// number of delimiter bytes minus one, those delimiter bytes, then the text.
//
// The oracle gives every byte its role by a recurrence over positions (a lead byte that is
// not itself a trail byte starts a double-byte character when a valid trail byte follows; that
// byte is then its trail byte), not by the skipping scan the library does.
#include "Cp932.h"
#include "FuzzCheck.h"
#include "MipoLibrary.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

std::vector<bool> DelimiterPositions(QByteArrayView text, QByteArrayView delimiters)
{
    std::vector<bool> isDelimiter(size_t(text.size()), false);
    bool trail = false;
    for (qsizetype position = 0; position < text.size(); ++position) {
        const auto byte = static_cast<unsigned char>(text[position]);
        const bool hasNext = position + 1 < text.size();
        const bool starts = !trail && Cp932::isLeadByte(byte) && hasNext &&
                            Cp932::isTrailByte(static_cast<unsigned char>(text[position + 1]));
        isDelimiter[size_t(position)] = !trail && !starts && delimiters.contains(char(byte));
        trail = starts;
    }
    return isDelimiter;
}

// The non-empty runs between delimiter positions, in order.
QList<QByteArray> Tokens(QByteArrayView text, const std::vector<bool>& isDelimiter)
{
    QList<QByteArray> tokens;
    QByteArray run;
    for (qsizetype position = 0; position < text.size(); ++position) {
        if (!isDelimiter[size_t(position)]) {
            run.append(text[position]);
        } else if (!run.isEmpty()) {
            tokens.append(run);
            run.clear();
        }
    }
    if (!run.isEmpty())
        tokens.append(run);
    return tokens;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype delimiterCount = qMin<qsizetype>((data[0] & 3) + 1, input.size() - 1);
    const QByteArrayView delimiters = input.sliced(1, delimiterCount);
    const QByteArrayView text = input.sliced(1 + delimiterCount);

    const std::vector<bool> isDelimiter = DelimiterPositions(text, delimiters);
    const auto positions = qsizetype(std::count(isDelimiter.begin(), isDelimiter.end(), true));
    const QList<QByteArray> tokens = Tokens(text, isDelimiter);

    Require(CountDelimiter(text, delimiters) == positions,
            "CountDelimiter counts the delimiter bytes that stand as single-byte characters");

    const QList<QByteArray> elements = Split(text, delimiters);
    Require(elements.size() == qMax(positions, tokens.size()),
            "one element per delimiter position, one more only for a run left over");
    for (qsizetype index = 0; index < elements.size(); ++index) {
        const QByteArray expected = index < tokens.size() ? tokens[index] : QByteArray();
        Require(elements[index] == expected,
                "the elements are the runs between delimiters in order, then empty ones");
        Require(CountDelimiter(elements[index], delimiters) == 0,
                "no element holds a delimiter byte standing as a single-byte character");
    }
    return 0;
}
