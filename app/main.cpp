// Program entry: the application object runs the start-up.
#include "app/brimlet_app.h"

wxIMPLEMENT_APP(CbrimletApp);
