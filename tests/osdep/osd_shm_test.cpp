// Named shared-memory areas: the created flag, one mapping per call, data seen
// across processes, and the access rights of the objects.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/trace_capture.h"
#include "osdep/osd.h"
#include "osdep/peer_process.h"
#include "osdep/posix/osd_names.h"

namespace hxm::test {
namespace {

// Opens named shared-memory areas, from one process and from several, and checks what each caller
// sees. An Area creates or opens its area on construction and frees its own view and mapping at
// the end of its scope, provided the call succeeded. Freeing does not remove the named object:
// tests close an Area and then still find the object and its data under that name. Scopes in the
// tests therefore decide when a mapping ends. A name goes through Track where a test first uses it
// to make an object, and is used plainly after that.
struct Area {
    void* view = nullptr;
    OSD_HANDLE mapping = OSD_INVALID_HANDLE;
    bool created = false;
    HX_UINT32 rc = 0;
    explicit Area(const char* name) { rc = OSD_CreateSharedMemory(&view, &mapping, name, 0, 0, &created); }
    ~Area() {
        if (rc == 0) OSD_FreeSharedMemory(view, mapping);
    }
    char* bytes() { return static_cast<char*>(view); }
};

// Permission bits of the object behind a library name.
unsigned ObjectMode(const char* name) {
    // Gives 0 for a name that cannot be used, an object that is missing or a failed fstat, so no
    // failure can pass for the 0660 the tests expect. The mask strips the file type from st_mode.
    std::string objectName;
    if (!hxm::osd::ObjectName(name, &objectName)) return 0;
    const int fd = shm_open(objectName.c_str(), O_RDONLY, 0);
    if (fd < 0) return 0;
    struct stat status {};
    const bool ok = fstat(fd, &status) == 0;
    close(fd);
    return ok ? status.st_mode & 07777 : 0;
}

using SharedMemoryTest = ObjectNamespaceTest;

TEST_F(SharedMemoryTest, FirstCallCreatesLaterCallsOpenWithTheirOwnMapping) {
    Area first(Track("TestArea"));
    ASSERT_EQ(first.rc, 0u);
    EXPECT_TRUE(first.created);
    Area second("TestArea");
    ASSERT_EQ(second.rc, 0u);
    EXPECT_FALSE(second.created);
    EXPECT_NE(first.mapping, second.mapping);
    EXPECT_NE(first.view, second.view);

    // A new area is zero-filled and the whole size is there to write.
    EXPECT_EQ(first.bytes()[0], 0);
    EXPECT_EQ(first.bytes()[kSharedMemorySize - 1], 0);
    // "tail" and its terminator take five bytes, so the write ends one byte before the end of the
    // area. Reading it through the other view shows that the two addresses lead to the same
    // memory.
    std::strcpy(first.bytes() + kSharedMemorySize - 6, "tail");
    EXPECT_STREQ(second.bytes() + kSharedMemorySize - 6, "tail");
}

TEST_F(SharedMemoryTest, DataWrittenByOneProcessIsSeenByAnother) {
    PeerProcess writer({"shm-write", Track("TestArea"), "hello from the writer"});
    ASSERT_EQ(writer.ReadLine(), "created 1");
    // Waiting for this line makes sure that the text is in place before this process opens the
    // area.
    ASSERT_EQ(writer.ReadLine(), "written");
    {
        Area here("TestArea");
        ASSERT_EQ(here.rc, 0u);
        EXPECT_FALSE(here.created);
        EXPECT_STREQ(here.bytes(), "hello from the writer");
        std::strcpy(here.bytes(), "and back");
    }
    PeerProcess reader({"shm-read", "TestArea"});
    EXPECT_EQ(reader.ReadLine(), "created 0");
    EXPECT_EQ(reader.ReadLine(), "text and back");
}

TEST_F(SharedMemoryTest, ObjectsAreOwnerAndGroupReadWriteWhateverTheUmask) {
    // The two masks test both directions: 0077 would cut a plain 0660 down to 0600, and 0 would
    // let any wider mode through unchanged. The mask is put back before the checks.
    const mode_t savedMask = umask(0077);
    {
        Area area(Track("TestArea"));
        ASSERT_EQ(area.rc, 0u);
    }
    ASSERT_NE(OSD_CreateMutex(Track("TestMutex")), nullptr);
    umask(0);
    {
        Area area(Track("TestAreaWide"));
        ASSERT_EQ(area.rc, 0u);
    }
    umask(savedMask);
    EXPECT_EQ(ObjectMode("TestArea"), 0660u);
    EXPECT_EQ(ObjectMode("TestAreaWide"), 0660u);
    EXPECT_EQ(ObjectMode("TestMutex"), 0660u);

    OsdSecurityAttributes attributes{};
    EXPECT_EQ(OSD_InitSecurityAttributes(&attributes), 0);
    EXPECT_EQ(attributes.mode, 0660u);
    EXPECT_EQ(OSD_InitSecurityAttributes(nullptr), -1);
}

TEST_F(SharedMemoryTest, UnusableNameOrOutputsFailWithTheTraceLine) {
    TraceCapture trace;
    void* view = nullptr;
    OSD_HANDLE mapping = OSD_INVALID_HANDLE;
    bool created = false;
    EXPECT_EQ(OSD_CreateSharedMemory(&view, &mapping, "bad/name", 0, 0, &created), HX_STATUS_SHMEM_CREATE_FAILED);
    EXPECT_EQ(OSD_CreateSharedMemory(&view, &mapping, nullptr, 0, 0, &created), HX_STATUS_SHMEM_CREATE_FAILED);
    EXPECT_EQ(OSD_CreateSharedMemory(nullptr, &mapping, "TestArea", 0, 0, &created), HX_STATUS_SHMEM_CREATE_FAILED);
    EXPECT_EQ(view, nullptr);
    // Three failed calls leave exactly one line each, and the text is the same whichever argument
    // was at fault.
    const auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) EXPECT_EQ(line, "HXM: Could not create file mapping for shared memory\n");
}

TEST_F(SharedMemoryTest, OpensAnAreaItsCreatorHasNotSizedYet) {
    std::string objectName;
    ASSERT_TRUE(hxm::osd::ObjectName(Track("TestArea"), &objectName));
    // Makes the object with size 0, the state between a creator's shm_open and its sizing step.
    // The call below has to size it itself, yet it reports `created` as false because the object
    // already existed.
    const int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
    ASSERT_GE(fd, 0);
    close(fd);
    Area area("TestArea");
    ASSERT_EQ(area.rc, 0u);
    EXPECT_FALSE(area.created);
    area.bytes()[kSharedMemorySize - 1] = 'x';  // would fault in an unsized object
}

}  // namespace
}  // namespace hxm::test
