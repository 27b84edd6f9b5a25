/*
 * Sets the process up before the driver runs and returns the driver's result as exit status.
 */
#include "driver/shell/mokar_main.h"

int main(int argc, char** argv)
{
    startProcess();
    return mokarMain(argc, argv);
}
