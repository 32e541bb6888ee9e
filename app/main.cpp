// The program's entry: the application object, the main window with its
// start-up sequence, the message loop; the program ends with exit code 0 once
// the main window is closed.
#include "app/intxt.h"
#include "platform/forms.h"

int main(int argc, char* argv[]) {
  kora::platform::TApplication application(argc, argv);
  kora::app::StartProgram(application);
  application.Run();
  return 0;
}
