// The NT 4.0 build runs inside the spooler process: it calls the spooler
// through the spooler's own router library spoolss, bound at the first call,
// rather than through winspool.
#pragma once

// Makes the router the spooler of every printer and job call of the process.
void useRouterSpooler();
