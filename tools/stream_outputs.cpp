/*
 * Supplies the callbacks that write or discard a selected stream's payload and count its records.
 * attach_output picks them once per output; in copy delivery the library then calls them, while in
 * pull delivery the host passes each record to take_pulled, which ends in the same counting.
 * Failures gather in write_error per output and failed per run, and close_output gives the final
 * verdict.
 */
#include "stream_outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

stream_output* output_of(bufstream* bs) { return reinterpret_cast<stream_output*>(bs); }

void count(stream_output& o, int32_t size, int64_t pts) {
    ++o.records;
    o.bytes += size;
    if (pts >= 0) {
        if (o.first_pts < 0) o.first_pts = pts;
        o.last_pts = pts;
    }
}

void count_record(stream_output& o, const packet_info& r) {
    count(o, r.size, r.pts);
    if (o.run->observe) o.run->observe(o.run->context, o, r);
}

[[gnu::noinline]] int32_t null_put_long(output_run& run, const uint8_t* data, int32_t n) {
    for (int32_t done = 0; done < n;) {
        // Works in pieces that fit the scratch area: 150000 bytes go as 65536, 65536 and 18928.
        // With n of 0 or less the loop does not run.
        size_t chunk = std::min(size_t(n - done), NULL_SINK_SIZE);
        std::memcpy(run.scratch.data(), data + done, chunk);
        run.check = run.check * 31u + run.scratch[chunk - 1];
        done += int32_t(chunk);
    }
    return n;
}

// The null sink's slots do only what a host consuming the bytes at once
// would do.
int32_t null_put_bytes(bufstream* bs, const uint8_t* data, int32_t n) {
    output_run& run = *output_of(bs)->run;
    // The short path needs 1 to 65536 bytes: data[n - 1] has no meaning at 0, and scratch holds no
    // more.
    if (n <= 0 || n > int32_t(NULL_SINK_SIZE)) return null_put_long(run, data, n);  // every packet but the longest
    run.check = run.check * 31u + data[n - 1];
    std::memcpy(run.scratch.data(), data, size_t(n));
    return n;
}

int32_t file_put_bytes(bufstream* bs, const uint8_t* data, int32_t n) {
    stream_output* o = output_of(bs);
    if (n > 0 && std::fwrite(data, 1, size_t(n), o->file) != size_t(n)) {
        // Keeps the first errno. EIO stands in for 0, because close_output takes a write_error of
        // 0 as success.
        if (!o->write_error) o->write_error = errno ? errno : EIO;
        o->run->failed = true;
        return 0;
    }
    return n;
}

int32_t query_delivery(bufstream* bs) { return output_of(bs)->delivery; }

// With nobody observing, only the counts are kept: read the two fields they need.
int32_t counting_aux_message(bufstream* bs, int32_t, int32_t id, void* record, int32_t size) {
    if (id != AUX_PACKET_INFO || size != int32_t(sizeof(packet_info))) return 0;
    int32_t n;
    int64_t pts;
    // Copying from the field's offset makes no demand on the record's alignment.
    std::memcpy(&n, static_cast<const uint8_t*>(record) + offsetof(packet_info, size), sizeof n);
    std::memcpy(&pts, static_cast<const uint8_t*>(record) + offsetof(packet_info, pts), sizeof pts);
    count(*output_of(bs), n, pts);
    return 0;
}

int32_t observed_aux_message(bufstream* bs, int32_t, int32_t id, void* record, int32_t size) {
    if (id != AUX_PACKET_INFO || size != int32_t(sizeof(packet_info))) return 0;
    packet_info r;
    std::memcpy(&r, record, sizeof r);
    count_record(*output_of(bs), r);
    return 0;
}

}  // namespace

void attach_output(stream_output* o, output_run* run, output_sink sink, bool pull) {
    o->run = run;
    o->delivery = pull ? 0 : 0x7fffffff;
    // Sized here because the null callbacks write to it without checking; later null outputs of
    // the run share it.
    if (sink == output_sink::null && run->scratch.size() < NULL_SINK_SIZE) run->scratch.resize(NULL_SINK_SIZE);
    o->bs.put_bytes = sink == output_sink::null ? null_put_bytes : file_put_bytes;
    o->bs.query_delivery = query_delivery;
    // observe is looked at now, so it must be set in the run before outputs are attached.
    o->bs.aux_message = run->observe ? observed_aux_message : counting_aux_message;
}

bool take_pulled(stream_output* o, const packet_info& r) {
    // Without a file the payload is dropped and the record still counted; after a failed write it
    // is not counted.
    if (r.size > 0 && o->file && std::fwrite(r.data, 1, size_t(r.size), o->file) != size_t(r.size)) {
        if (!o->write_error) o->write_error = errno ? errno : EIO;
        o->run->failed = true;
        return false;
    }
    count_record(*o, r);
    return true;
}

bool close_output(stream_output* o) {
    // fclose writes out what is still buffered, so a full disk may show only here. An earlier
    // error is not overwritten.
    if (o->file && std::fclose(o->file) != 0 && !o->write_error) o->write_error = errno ? errno : EIO;
    o->file = nullptr;
    return o->write_error == 0;
}
