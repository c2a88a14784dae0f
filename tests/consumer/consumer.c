/* A small application of the installed library: counts the adapter ports,
 * opens the first one and prints its model code and the library's version. */
#include <stdio.h>

#include <hxm/hxm.h>

int main(void) {
    char version[64];
    HX_UINT32 count = 0;
    HX_UINT32 handle = 0;
    HX_UINT32 model = 0;
    HX_UINT32 rc;

    HXGetVersioniSCSI(version, sizeof version);
    rc = HXGetHBACount(0, &count);
    if (rc != 0) {
        fprintf(stderr, "count: %s\n", HXGetErrorStringiSCSI(rc));
        return 1;
    }
    rc = HXOpenDeviceiSCSI(0, &handle);
    if (rc != 0) {
        fprintf(stderr, "open: %s\n", HXGetErrorStringiSCSI(rc));
        return 1;
    }
    HXGetHBAModel(handle, &model);
    HXCloseDeviceiSCSI(handle);
    printf("version %s\nports %u\nmodel %X\n", version, (unsigned)count, (unsigned)model);
    return 0;
}
