/*
 * Passes the command line to runLorvane, whose result becomes the exit status.
 */
#include "app/app/AppMain.h"

int main(int argc, char** argv) {
    return lv::runLorvane(argc, argv);
}
