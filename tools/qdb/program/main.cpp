// qdb's program entry; the command line itself is in the commands' library.
#include "tools/qdb/Command.h"

int main(int argc, char** argv) { return quor::qdb::Main(argc, argv); }
