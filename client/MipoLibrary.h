#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Splitting of CP932 text at delimiter bytes. A position is a delimiter position when its
// byte stands as a single-byte character (not a lead or trail byte of a double-byte
// character) and is one of the delimiter bytes.

qsizetype CountDelimiter(QByteArrayView text, QByteArrayView delimiters);

// As many elements as delimiter positions; each run of non-delimiter bytes ended by a
// delimiter fills the next element, a run still open at the end fills the next one or, when
// all are filled, one more. Elements left unfilled are empty and come last.
QList<QByteArray> Split(QByteArrayView text, QByteArrayView delimiters);

// The first maxElements elements of Split(text, delimiters), never more: past them the text
// is only counted, so a huge list costs no memory. count, when given, receives how many
// elements Split would return.
QList<QByteArray> splitFirst(QByteArrayView text, QByteArrayView delimiters, qsizetype maxElements,
                             qsizetype* count = nullptr);
