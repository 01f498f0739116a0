#include "app/app.h"

int main(int argc, char** argv) { return peldra::app::run(argc, argv, peldra::platform::makeDesktopShell); }
