/* A C program includes every public header and links the library. */
#include "vexo.h"

int main(void) {
    if (VLIBErrSet(VLIB_ERR_NOT_FOUND) != VLIB_ERR_NOT_FOUND) return 1;
    return VLIBErrGet() == VLIB_ERR_NOT_FOUND ? 0 : 1;
}
