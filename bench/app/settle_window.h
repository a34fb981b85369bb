#pragma once
#include <wx/app.h>
#include <wx/window.h>

// What the window does once a burst is over: queued calls, idle work, a repaint.
inline void settle(wxWindow& list)
{
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->Pending())
        wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
    list.Refresh();
    list.Update();
}
