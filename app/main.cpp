#include "QtUserInterface.h"
#include "TForm1.h"
#include "TamvidApplication.h"

int main(int argc, char **argv)
{
    tamvid::TamvidApplication app(argc, argv);
    tamvid::QtUserInterface ui(app.title());
    app.setUserInterface(&ui);
    tamvid::TForm1 form(ui, QCoreApplication::applicationFilePath());
    form.show();
    return app.exec();
}
