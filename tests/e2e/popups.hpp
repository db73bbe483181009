#pragma once
// Menus and other popups on the test's display: mapped override-redirect windows big enough to
// show something (toolkits also map tiny helper windows of that kind).
namespace e2e {
int popup_count();
}
