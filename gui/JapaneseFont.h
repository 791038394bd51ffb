#pragma once

#include <QFont>

// The windows' font: "ＭＳ Ｐゴシック" at 12 pixels. Linux desktops rarely have it, so the
// request falls back to its metric twin IPAPGothic and then to other Japanese fonts.
QFont JapaneseUiFont();
