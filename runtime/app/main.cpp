// Program entry of tavrun.
#include "app/startup.h"

int main(int argc, char** argv) { return tavrun_main(argc, argv); }
