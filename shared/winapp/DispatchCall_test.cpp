// Late-bound calls, event sinks and the minimal control, against the
// scripted automation objects of the test support.
#include "ComObject.h"
#include "ControlBase.h"
#include "DispEventSink.h"
#include "DispatchCall.h"
#include "testing/ScriptedObject.h"

#include <gtest/gtest.h>

namespace {

// This one identifier joins both sides of the event tests: the source offers it through
// addEventSource and the sink asks for it in its constructor.
const IID kEvents = {0x1b2c3d4e, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};

class DispatchCallTest : public ::testing::Test {
protected:
    // COM is opened and closed around each test body. The body's own pointers are destroyed before
    // TearDown runs, so they are released while COM is still up, and the transcript, a member,
    // outlives the objects that write to it.
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
    Transcript transcript;
};

// The handler returns ten times its first argument, so the result 40 shows that args[0] is the 4
// written first in the call.
TEST_F(DispatchCallTest, GetPutCallAndArgumentsInOrder) {
    ScopedComPtr<ScriptedObject> o = ScriptedObject::make(&transcript, "Thing");
    o->on("Add", [](ScriptedObject&, const ScriptedObject::Args& args, Variant& out) {
        if (args.size() != 3) return DISP_E_BADPARAMCOUNT;
        Variant a;
        // The argument stays the caller's. Variant clears what it holds when destroyed, so it must
        // be given a copy.
        VariantCopy(a.get(), const_cast<VARIANT*>(args[0]));
        out = Variant::fromLong(a.toLong() * 10);
        return S_OK;
    });
    Disp d = Disp::query(static_cast<IDispatch*>(o.get()));
    d.put("Caption", Variant::fromText("Hello"));
    EXPECT_EQ(d.get("Caption").toText(), "Hello");
    // A missing argument still takes its place: the handler sees three arguments and does not
    // answer DISP_E_BADPARAMCOUNT. The VT_INT 4 converts to a long and gives 4 * 10 = 40.
    EXPECT_EQ(d.call("Add", {Variant::fromInt(4), Variant::missing(), Variant::fromBool(false)}).toLong(), 40);
    ASSERT_EQ(transcript.lines.size(), 3u);
    EXPECT_EQ(transcript.lines[0], "Thing.put Caption = \"Hello\"");
    EXPECT_EQ(transcript.lines[1], "Thing.Caption() -> \"Hello\"");
    EXPECT_EQ(transcript.lines[2], "Thing.Add(4, <missing>, false) -> 40");
}

// The first failure is caught by hand because its fields are checked; for the others the exception
// type is enough.
TEST_F(DispatchCallTest, FailuresRaiseComErrorWithTheObjectsText) {
    ScopedComPtr<ScriptedObject> o = ScriptedObject::make(&transcript, "Thing");
    o->on("Item", [](ScriptedObject&, const ScriptedObject::Args&, Variant&) { return scriptedError("Invalid index"); });
    Disp d = Disp::query(static_cast<IDispatch*>(o.get()));
    try {
        d.call("Item", {Variant::fromLong(7)});
        FAIL() << "no error";
    } catch (const ComError& e) {
        EXPECT_EQ(e.member, "Item");
        EXPECT_EQ(e.description, "Invalid index");
        EXPECT_TRUE(FAILED(e.hr));
    }
    EXPECT_THROW(d.get("Never"), ComError);
    EXPECT_THROW(d.object("Caption"), ComError);  // nothing there
    EXPECT_THROW(Disp().get("Anything"), ComError);
    // Text is refused with an error and not with null, since null is the answer for an empty value
    // or a null object.
    EXPECT_THROW(Variant::fromText("x").toDispatch(), ComError);
}

// Keeps the last event's identifier and argument count, so a test can tell an event that arrived
// from one that did not.
class CountingSink : public DispEventSink {
public:
    CountingSink() : DispEventSink(kEvents) {}
    int calls = 0;
    DISPID last = 0;
    UINT args = 0;

protected:
    HRESULT onEvent(DISPID id, DISPPARAMS* params, VARIANT*) override {
        ++calls;
        last = id;
        args = params->cArgs;
        return S_OK;
    }
};

// The value of fire follows the connections: 1 while the sink is connected, 0 after unadvise. A
// second unadvise answers S_FALSE, which is still a success code, so disconnecting twice is no
// error.
TEST_F(DispatchCallTest, SinksConnectReceiveAndDisconnect) {
    ScopedComPtr<ScriptedObject> source = ScriptedObject::make(&transcript, "Source");
    source->addEventSource(kEvents);
    CountingSink sink;
    ASSERT_EQ(sink.advise(static_cast<IDispatch*>(source.get())), S_OK);
    EXPECT_TRUE(sink.connected());
    EXPECT_EQ(source->fire(kEvents, 1, {Variant::fromLong(1), Variant::fromBool(true)}), 1);
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.last, 1);
    EXPECT_EQ(sink.args, 2u);
    EXPECT_EQ(sink.unadvise(), S_OK);
    EXPECT_EQ(sink.unadvise(), S_FALSE);
    EXPECT_EQ(source->fire(kEvents, 1, {}), 0);
    EXPECT_EQ(sink.calls, 1);

    // A source without that event interface refuses; the destructor lets go.
    ScopedComPtr<ScriptedObject> silent = ScriptedObject::make(&transcript, "Silent");
    EXPECT_TRUE(FAILED(sink.advise(static_cast<IDispatch*>(silent.get()))));
    EXPECT_FALSE(sink.connected());
    {
        // The outer sink is already disconnected here, so the count of 1 is this sink alone.
        // Nothing calls unadvise on it; the count of 0 after the block comes from its destructor.
        CountingSink scoped;
        ASSERT_EQ(scoped.advise(static_cast<IDispatch*>(source.get())), S_OK);
        EXPECT_EQ(source->sinkCount(kEvents), 1);
    }
    EXPECT_EQ(source->sinkCount(kEvents), 0);
}

const CLSID kControlClass = {0x1b2c3d4e, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};

// Starts with an extent of 100 by 50 and the status bit OLEMISC_INSIDEOUT, and keeps what the last
// drawing call received, so that the test needs to look at no pixels.
class RecordingControl : public ControlBase {
public:
    RecordingControl() : ControlBase(kControlClass, {100, 50}, OLEMISC_INSIDEOUT) {}
    void* findInterface(REFIID iid) { return controlInterface(iid); }
    HRESULT onDraw(HDC dc, const RECT& bounds) override {
        lastDc = dc;
        lastBounds = bounds;
        return S_OK;
    }
    HDC lastDc = nullptr;
    RECT lastBounds = {};
};

TEST_F(DispatchCallTest, ControlDrawsThroughItsViewAndKeepsItsExtent) {
    ScopedComPtr<IViewObject2> view;
    ASSERT_EQ(ComObject<RecordingControl>::create(nullptr, IID_IViewObject2, view.putVoid()), S_OK);
    ScopedCreatedDC dcHolder(CreateCompatibleDC(nullptr));
    HDC dc = dcHolder.get();
    RECTL bounds = {5, 6, 25, 16};
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0),
              DV_E_DVASPECT);
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, nullptr, nullptr, nullptr, 0),
              E_INVALIDARG);
    dcHolder.reset();
    // The interface pointer addresses a base part of the object; static_cast moves it back to the
    // whole control. This holds because the object was created as ComObject<RecordingControl>. No
    // reference is added, so c is valid only while view or another reference lives.
    RecordingControl* c = static_cast<RecordingControl*>(static_cast<IViewObject2*>(view.get()));
    EXPECT_EQ(c->lastBounds.left, 5);
    EXPECT_EQ(c->lastBounds.bottom, 16);

    ScopedComPtr<IOleObject> ole;
    ASSERT_EQ(view->QueryInterface(IID_IOleObject, ole.putVoid()), S_OK);
    SIZEL size = {};
    ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    EXPECT_EQ(size.cx, 100);
    // The extent is set through IOleObject and read back through IViewObject2. The height of 200
    // in place of the first 50 shows that both interfaces work on one stored size.
    SIZEL bigger = {300, 200};
    ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &bigger), S_OK);
    ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &size), S_OK);
    EXPECT_EQ(size.cy, 200);
    DWORD misc = 0;
    ASSERT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
    EXPECT_EQ(misc, static_cast<DWORD>(OLEMISC_INSIDEOUT));
}

}  // namespace
