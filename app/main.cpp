/*
 * Builds the application, hands its error guard the user interface, then shows the window and runs
 * events.
 */
#include "app/QtUserInterface.h"
#include "app/TForm1.h"
#include "app/TamvidApplication.h"

int main(int argc, char **argv)
{
    tamvid::TamvidApplication app(argc, argv);
    tamvid::QtUserInterface ui(app.title());
    app.setUserInterface(&ui);
    tamvid::TForm1 form(ui, QCoreApplication::applicationFilePath());
    form.show();
    return app.exec();
}
