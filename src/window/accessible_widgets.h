#pragma once

// The accessible interfaces of the window's own controls: the window itself, its text fields
// and its lamps. Qt asks one factory for them, which the window installs when it is made.

// Installs the factory of the window's accessible interfaces. Calls after the first do
// nothing; it must come before any of the controls is first met by an assistive technology
// or a query, since Qt keeps the interface it made first for each object.
void installAccessibleWidgets();
