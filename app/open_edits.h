#pragma once
// Text typed into one of the window's editors (a tag grid's cell edit, the
// Properties pane's row editor) is held there until it is committed. Whatever
// leaves the editor or reads the document commits it first, through the same
// check as Enter, so that a typed value is never dropped unasked.

// Commits every open edit. False while a text its check refused stays open in
// its editor (the reason on "Errors"): that edit still counts as a change.
bool commit_open_edits();
// Ends every open edit without taking its text: the configuration it was typed
// into is being discarded, or the window goes.
void drop_open_edits();
// Whether an editor holds a text its check refused (its reason on "Errors"),
// unchanged since. Asks nothing and commits nothing.
bool open_edit_refused();
