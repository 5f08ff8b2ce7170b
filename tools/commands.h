// The subcommands of the mpgdmux tool; each takes its own argv (argv[0] is the command name).
#pragma once

int command_info(int argc, char** argv);
int command_demux(int argc, char** argv);
int command_stream(int argc, char** argv);
int command_index(int argc, char** argv);
int command_analyze(int argc, char** argv);
