// Resource numbers of the embedded document commands.
#pragma once

#define IDS_PRODUCT_NAME_COMMANDS 128
#define IDS_COMMAND_READS_FILE 3801
#define IDS_COMMAND_WRITES_FILE 3802
#define IDS_COMMAND_SENDS_MAIL 3803
#define IDS_REGEXP_ERROR 61422
