/*
 * Hands the process over to VeskApp::run and returns its status.
 */
#include "UI/Shell/VeskApp.h"

int main(int argc, char **argv)
{
    return vesk::VeskApp::run(argc, argv);
}
