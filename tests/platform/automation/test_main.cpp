// The bus client wants a Qt core application, as the program has one.
#include <QCoreApplication>

namespace {
int argc = 1;
char arg0[] = "automation_call_test";
char* argv[] = {arg0, nullptr};
QCoreApplication app(argc, argv);
}  // namespace
