// The program: the application object on the Qt application, its services installed.
#include <QApplication>
#include <clocale>
#include <string>
#include <vector>

#include "app/ui/appservices.h"
#include "app/ui/dlgproject.h"
#include "app/ui/panelrunners.h"
#include "app/ui/qelsoapp.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  // Numbers in files and on the bus are written the same everywhere.
  std::setlocale(LC_NUMERIC, "C");
  qt.setQuitOnLastWindowClosed(false);
  qelso::ui::QtApplicationServices services;
  qelso::ui::BindProjectManager();
  qelso::ui::BindProjectDialogs();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  qelso::ui::CQELSOApp app(arguments);
  if (!app.InitInstance()) {
    app.ExitInstance();
    return 1;
  }
  const int code = app.Run();
  app.ExitInstance();
  return code;
}
