#pragma once

#include <QColor>

namespace lv {

// The application's fixed colours, named by their hex value (and alpha below 1).
// Each is built on first use and shared for the life of the process. Where the
// declarative views use a colour (its twin), they read this same constant.

const QColor& color1B1C1C();
const QColor& color1C1C1C(); // also a twin
const QColor& color212324();
const QColor& color262829();
const QColor& color2B2C30(); // also a twin
const QColor& color303030();
const QColor& color333333();   // also a twin
const QColor& color3399FF();   // also a twin
const QColor& color3399FF33(); // also a twin
const QColor& color3399FFCC(); // also a twin
const QColor& color343536();
const QColor& color37393A(); // also a twin
const QColor& color414243();
const QColor& color4983E7();
const QColor& color4B4B4B(); // also a twin
const QColor& color4C4F50();
const QColor& color505050(); // also a twin
const QColor& color555555(); // also a twin
const QColor& color56B3FF();
const QColor& color636363();
const QColor& color656565();
const QColor& color656565B3();
const QColor& color767682();
const QColor& color777777(); // also a twin
const QColor& color808080();
const QColor& color888888();
const QColor& color888888B2();
const QColor& color979EA2();
const QColor& color999999();
const QColor& color9F9F9F();
const QColor& colorA5A5A5(); // also a twin
const QColor& colorB0B0B0();
const QColor& colorB1B1B1();
const QColor& colorB4B4B4();
const QColor& colorB7B7B7();
const QColor& colorC6CBCF();
const QColor& colorC6CBCFB3();
const QColor& colorCCCCCC(); // also a twin
const QColor& colorDDDDDD(); // also a twin
const QColor& colorE2D1D1(); // also a twin
const QColor& colorE2E4E6();
const QColor& colorE4E4E4();
const QColor& colorEBF0F6(); // also a twin
const QColor& colorEDEDED(); // also a twin
const QColor& colorEEEEEE();
const QColor& colorF3F3F3();
const QColor& colorF5F5F5(); // also a twin
const QColor& colorF7F7F7();
const QColor& colorF8F8F8(); // also a twin
const QColor& colorFFFFFFB2();

} // namespace lv
