/*
 * Hands the whole command line to the user interface, which runs the program.
 */
#include "ui/program.h"

int main(int argc, char** argv)
{
    kestu::ui::run_program(argc, argv);
}
