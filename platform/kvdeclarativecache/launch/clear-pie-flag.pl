#!/usr/bin/perl
# clear-pie-flag.pl ELF-FILE
# Clears the PIE bit of DT_FLAGS_1 in a position-independent executable. The
# program still runs as before; the dynamic loader then also lets a launch
# server load it into a prepared process and call its exported main.
use strict;
use warnings;

my $path = shift or die "usage: $0 ELF-FILE\n";
open(my $fh, '+<:raw', $path) or die "$path: $!\n";

sub read_at {
    my ($offset, $length) = @_;
    seek($fh, $offset, 0) or die "$path: $!\n";
    my $got = read($fh, my $buffer, $length);
    die "$path: truncated ELF file\n" unless defined $got && $got == $length;
    return $buffer;
}

my $ident = read_at(0, 16);
die "$path: not an ELF file\n" unless substr($ident, 0, 4) eq "\x7fELF";
my $wide = ord(substr($ident, 4, 1)) == 2;
my $little = ord(substr($ident, 5, 1)) == 1;
my ($u16, $u32) = $little ? ('v', 'V') : ('n', 'N');
my $word = $wide ? ($little ? 'Q<' : 'Q>') : $u32;
my $word_size = $wide ? 8 : 4;

my $header = read_at(0, $wide ? 64 : 52);
my ($phoff, $phentsize, $phnum) = $wide
    ? (unpack($word, substr($header, 32, 8)), unpack($u16, substr($header, 54, 2)), unpack($u16, substr($header, 56, 2)))
    : (unpack($u32, substr($header, 28, 4)), unpack($u16, substr($header, 42, 2)), unpack($u16, substr($header, 44, 2)));

use constant { PT_DYNAMIC => 2, DT_NULL => 0, DT_FLAGS_1 => 0x6ffffffb, DF_1_PIE => 0x08000000 };

for my $i (0 .. $phnum - 1) {
    my $ph = read_at($phoff + $i * $phentsize, $phentsize);
    next unless unpack($u32, substr($ph, 0, 4)) == PT_DYNAMIC;
    my ($offset, $size) = $wide
        ? (unpack($word, substr($ph, 8, 8)), unpack($word, substr($ph, 32, 8)))
        : (unpack($u32, substr($ph, 4, 4)), unpack($u32, substr($ph, 16, 4)));
    for (my $at = $offset; $at + 2 * $word_size <= $offset + $size; $at += 2 * $word_size) {
        my $tag = unpack($word, read_at($at, $word_size));
        last if $tag == DT_NULL;
        next unless $tag == DT_FLAGS_1;
        my $flags = unpack($word, read_at($at + $word_size, $word_size));
        exit 0 unless $flags & DF_1_PIE;
        seek($fh, $at + $word_size, 0) or die "$path: $!\n";
        print $fh pack($word, $flags & ~DF_1_PIE) or die "$path: $!\n";
        close($fh) or die "$path: $!\n";
        exit 0;
    }
}
# No PIE flag: nothing to clear (an older linker, or not a PIE at all).
exit 0;
