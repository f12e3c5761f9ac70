#pragma once

namespace qtctrl::accessibility {

// Makes the kit's widgets readable by assistive technology: a BaseButton is a button with a press
// action, named by its tooltip when it has no accessible name (an icon shows no words); a PlainText is
// static text named by its text. Idempotent; the kit's widgets call it when they are created.
void install();

} // namespace qtctrl::accessibility
