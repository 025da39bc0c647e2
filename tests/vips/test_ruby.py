"""ruby-vips (Debian's ruby-vips) reading and writing raster files through
the module: new_from_file, new_from_buffer and new_from_source (standard
input), write_to_file, write_to_buffer and the target saver by name."""
import shutil
import subprocess

import numpy as np
import pytest

from conftest import corpus_file, raster_bytes, rgb, run

pytestmark = pytest.mark.skipif(shutil.which("ruby") is None, reason="no ruby")

SCRIPT = r"""
require "vips"
input, out = ARGV
image = Vips::Image.new_from_file(input)
raise "loader #{image.get('vips-loader')}" unless image.get("vips-loader") == "rasload"
image.write_to_file("#{out}/from_file.png")
image.write_to_file("#{out}/written.ras", rle: true)
buffer = image.write_to_buffer(".ras")
File.binwrite("#{out}/buffer.ras", buffer)
again = Vips::Image.new_from_buffer(buffer, "")
raise "buffer loader #{again.get('vips-loader')}" unless again.get("vips-loader") == "rasload_buffer"
again.write_to_file("#{out}/from_buffer.png")
image.rassave_target(Vips::Target.new_to_file("#{out}/target.ras"), depth: 32)
source = Vips::Source.new_from_descriptor(0)
piped = Vips::Image.new_from_source(source, "")
raise "source loader #{piped.get('vips-loader')}" unless piped.get("vips-loader") == "rasload_source"
piped.write_to_file("#{out}/from_source.png")
begin
  Vips::Image.new_from_buffer(File.binread("#{out}/hostile.ras"), "").avg
  raise "a hostile buffer loaded"
rescue Vips::Error => e
  puts "hostile: #{e.message.lines.first}"
end
"""


def test_ruby_vips_reads_and_writes_through_the_module(tmp_path):
    raster, png = corpus_file("lena-24bit-rle.sun")
    (tmp_path / "hostile.ras").write_bytes(raster_bytes(65535, 65535, 32, b"\0" * 100))
    with open(raster, "rb") as stdin:
        result = run("ruby", "-e", SCRIPT, raster, tmp_path, stdin=stdin)
    assert result.returncode == 0, result.stderr
    assert "hostile: rasload_buffer" in result.stdout
    reference = rgb(png)
    for name in ("from_file.png", "from_buffer.png", "from_source.png"):
        np.testing.assert_array_equal(rgb(tmp_path / name), reference)
    # Each file written reads back as the picture: with the tool, in the
    # depth and type asked for.
    for name, depth, type_ in (("written.ras", 24, 2), ("buffer.ras", 24, 1),
                               ("target.ras", 32, 1)):
        data = (tmp_path / name).read_bytes()
        assert int.from_bytes(data[12:16], "big") == depth, name
        assert int.from_bytes(data[20:24], "big") == type_, name
        back = tmp_path / f"{name}.png"
        result = run("vips", "copy", tmp_path / name, back)
        assert result.returncode == 0, result.stderr
        np.testing.assert_array_equal(rgb(back), reference)
