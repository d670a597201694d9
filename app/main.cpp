/*
 * Runs the application object and returns InitInstance()'s status after ExitInstance().
 */
#include "tavelin_app.h"

int main(int argc, char** argv) {
    CTavelinApp app;
    const int status = app.InitInstance(argc, argv);
    app.ExitInstance();
    return status;
}
