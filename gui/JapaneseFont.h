#pragma once

#include <QFont>

// The windows' font: "ＭＳ Ｐゴシック" at 12 pixels. Linux desktops rarely have it, so the
// request falls back to its metric twin IPAPGothic and then to other proportional Japanese
// fonts rather than to a monospaced face, which would space out the kana of menus and buttons.
QFont japaneseUiFont();

// The server log's time column: the same 12-pixel rows as the other columns, but narrow
// enough that a time stamp with a two-digit hour fits its 113-pixel box on one row.
QFont timeStampFont();
