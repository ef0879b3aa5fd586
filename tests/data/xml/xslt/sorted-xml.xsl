<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:b="urn:example:books">
  <xsl:output method="xml" indent="yes"/>
  <xsl:key name="by-year" match="b:book" use="@year"/>
  <xsl:template match="/">
    <shelf count="{count(//b:book)}">
      <xsl:for-each select="//b:book">
        <xsl:sort select="@id" data-type="number"/>
        <item id="{@id}" same-year="{count(key('by-year', @year))}"><xsl:value-of select="title"/></item>
      </xsl:for-each>
    </shelf>
  </xsl:template>
</xsl:stylesheet>
