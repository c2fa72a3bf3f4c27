/*
 * Defines a widget class and, outside it, the method that returns a constant.
 */
#include "widget.hh"
namespace ui { class widget { public: int draw(); }; }
// The int return type drops the fraction, so callers get 1.
int ui::widget::draw() { return 1.5; }
const char *k = "_private";
