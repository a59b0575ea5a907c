/*
 * Defines the shared values, empty or zero until they are set.
 */
#include "services/program_values.h"

std::string CommandTail;
int SwitchPosition = 0;
float PlayStep = 0;
