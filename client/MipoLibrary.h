#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Splitting of CP932 text at delimiter bytes. A position is a delimiter position when its
// byte stands as a single-byte character (not a lead or trail byte of a double-byte
// character) and is one of the delimiter bytes.

qsizetype countDelimiter(QByteArrayView text, QByteArrayView delimiters);

// As many elements as delimiter positions; each run of non-delimiter bytes ended by a
// delimiter fills the next element, a run still open at the end fills the next one or, when
// all are filled, one more. Elements left unfilled are empty and come last.
QList<QByteArray> Split(QByteArrayView text, QByteArrayView delimiters);
